// Update operators: one entry of an update document ("$set": {...}) applied
// to the working copy of one document. The field operators live in
// field_ops.cpp, the array operators in array_ops.cpp; both run in the frame
// of operator_frame.hpp.
//
// Contract: pure functions over the working document, thread-safe, no state.
// Unsupported is an answer, not an error: the construct is not handled
// natively and the caller hands the whole update to the host. After an
// unsupported answer the working document may be partly changed and must be
// thrown away.
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/outcome.hpp"
#include "core/update/positional.hpp"

namespace orvandel::core {

// Applies `operand` of the operator `name` (exact bytes, one of "$set",
// "$setOnInsert", "$unset", "$inc", "$mul", "$min", "$max", "$rename",
// "$bit", "$push", "$addToSet", "$pop", "$pull", "$pullAll") to `working`.
// Every path is expanded against `working` as it stands when the path is
// reached. A write that cannot be carried out (refused, or skipped because a
// scalar, a non-index segment on an array or an index past an array's end
// lies on the way) is unsupported, never reported as applied.
[[nodiscard]] Outcome<void> apply_operator(Document& working, std::string_view name,
                                           const Value& operand, const PositionalMatches& matches);

// The result of "$inc" (multiply false) or "$mul" (multiply true) on the
// current value, or unsupported when the pair is not handled: integers exactly
// (Int32 while both sides are 32-bit and the result fits, else Int64; unsupported
// outside the Int64 range), otherwise as doubles. Booleans count as 0 and 1
// on the current side only; Decimal128 is never handled.
Outcome<Value> inc_mul_value(const Value& current, const Value& argument, bool multiply);

}  // namespace orvandel::core
