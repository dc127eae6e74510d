// $jsonSchema validation of one value against one schema.
//
// Contract: pure; no error text. The schema's keywords are evaluated in a
// fixed order, whatever their order in the schema: bsonType, type, enum, the
// keywords of the value's own kind (numbers: minimum, maximum, multipleOf;
// strings: minLength, maxLength, pattern; arrays: minItems, maxItems, items,
// additionalItems, uniqueItems; documents: required, properties,
// minProperties, maxProperties, patternProperties, additionalProperties,
// dependencies), then allOf, anyOf, oneOf, not. The first keyword that
// decides ends validation, so a schema form that is not evaluated natively
// (unsupported) is reported only when validation gets that far. Keywords
// not listed are ignored. A schema that is not a Document (true and false
// included) matches nothing, wherever it stands.
//
// Regular expressions are compiled on every use; a match that fails inside
// the engine (a backtracking limit) answers unsupported, since it proves
// nothing about the subject. Subschemas nested deeper than kMaxNestingDepth
// answer unsupported.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/regexutil.hpp"

namespace orvandel::core {

Outcome<bool> validate_json_schema(const Value& value, const Value& schema);

// Whether a field is additional: its name is not one of the `properties`
// names (byte-exact) and no `patternProperties` expression matches it. None
// when matching an expression fails inside the engine.
std::optional<bool> is_additional_property(const Document* properties,
                                           std::span<const CompiledRegex> expressions,
                                           std::string_view name);

// Whether some field of `document` is additional; none as above.
std::optional<bool> any_additional_property(const Document& document,
                                            const Document* properties,
                                            std::span<const CompiledRegex> expressions);

}  // namespace orvandel::core
