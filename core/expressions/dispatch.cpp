#include "core/expressions/dispatch.hpp"

namespace orvandel::core {

// No operator is evaluated natively yet: every call answers no value, so a
// $expr that uses one is handed to the host.
std::optional<Value> dispatch_operator(std::string_view name, const Value& operand,
                                       const EvalContext& ctx) {
  return std::nullopt;
}

}  // namespace orvandel::core
