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

// The operand must be an Array (else Unsupported); each element, when it is
// reached, must be a Document (else Unsupported) and is decided by
// `sub_filter`. $or: the first Match matches, an empty list matches nothing;
// $and: the first result that is not Match decides; $nor: a Match gives
// NoMatch. An Unsupported sub-filter reached is Unsupported.
Outcome<bool> match_logical(LogicalOp op, const Value& operand,
                            absl::FunctionRef<Outcome<bool>(const Document&)> sub_filter);

}  // namespace orvandel::core
