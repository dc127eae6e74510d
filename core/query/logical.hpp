// $or, $and and $nor over a list of sub-filters, shared by the matcher on
// decoded documents and the one on encoded bytes (each passes how it decides
// one sub-filter).
#pragma once

#include <optional>
#include <string_view>

#include <absl/functional/function_ref.h>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"

namespace orvandel::core {

enum class LogicalOp : std::uint8_t { Or, And, Nor };

// The operator for a top-level name, or none.
std::optional<LogicalOp> logical_op(std::string_view name);

// The operand must be an Array (else unsupported); each element, when it is
// reached, must be a Document (else unsupported) and is decided by
// `sub_filter`. $or: the first true matches, an empty list matches nothing;
// $and: the first result that is not true decides; $nor: a true gives
// false. An unsupported sub-filter reached is unsupported.
Outcome<bool> match_logical(LogicalOp op, const Value& operand,
                            absl::FunctionRef<Outcome<bool>(const Document&)> sub_filter);

}  // namespace orvandel::core
