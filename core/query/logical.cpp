/*
 * Folds the answers for a list of sub-filters into one, left to right, through a callback, and
 * stops as soon as one answer settles the operator. Elements behind that point are not even
 * checked for being Documents.
 */
#include "core/query/logical.hpp"

namespace orvandel::core {

std::optional<LogicalOp> logical_op(std::string_view name) {
  if (name == "$or") return LogicalOp::Or;
  if (name == "$and") return LogicalOp::And;
  if (name == "$nor") return LogicalOp::Nor;
  return std::nullopt;
}

Outcome<bool> match_logical(LogicalOp op, const Value& operand,
                            absl::FunctionRef<Outcome<bool>(const Document&)> sub_filter) {
  const Array* elements = operand.as_array();
  if (!elements) return unsupported;
  for (const Value& element : *elements) {
    const Document* filter = element.as_document();
    if (!filter) return unsupported;
    const Outcome<bool> r = sub_filter(*filter);
    if (r == unsupported) return r;
    switch (op) {
      case LogicalOp::Or:
        if (r == true) return true;
        break;
      case LogicalOp::And:
        if (r == false) return false;
        break;
      case LogicalOp::Nor:
        if (r == true) return false;
        break;
    }
  }
  // Nothing settled the operator early, so an empty $or is false while an empty $and or $nor is
  // true.
  return op == LogicalOp::Or ? false : true;
}

}  // namespace orvandel::core
