/*
 * Pins the verdicts of the JSON Schema validator with a table of small schema and value pairs,
 * then with a few tests whose inputs are built in code. For the table, JV parses both texts,
 * validate_json_schema judges them, and the result is compared with match, no match or
 * unsupported. Unsupported means that the validator cannot settle the question, so it is an
 * expected answer like the other two. Evaluation order is part of what is pinned, since an earlier
 * entry may decide before a malformed one is reached. The last test calls the helpers behind
 * additional properties directly.
 */
#include "core/query/json_schema.hpp"

#include <gtest/gtest.h>

#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using testing::JV;

// A plain aggregate of pointers, so a table row is a braced list in field order. GoogleTest keeps
// copies of the rows until the tests run, but not of the text, so the strings need static
// lifetime. Literals have it; a pointer into a temporary std::string would dangle.
struct SchemaCase {
  // Becomes the last part of the test's name through the lambda at the end of the table.
  // GoogleTest wants such names to be unique within the suite and made of letters, digits and
  // underscores only.
  const char* name;
  // Extended JSON, where the spelling picks the number type: 2 is an int, 2.0 a double, and
  // {"$numberLong": "2"} a long. The type matters to the verdict: maxLength takes the long, while
  // minLength with 2.0 is unsupported.
  const char* schema;
  // Has to be of the kind a keyword applies to if the keyword's operand is to be looked at.
  // {"pattern": "("} is unsupported for "abc" but matches 5, because a string keyword is passed
  // over for a number. In the same way {"required": "a"} matches [1].
  const char* value;
  // N or U often hangs on how far evaluation gets. {"type": ["string", 5]} gives M for "x", where
  // the first name settles it, but U for 1, where the 5 is reached. oneOf is different: [{}, {},
  // {"type": 1}] is U although two entries already match, so it may not stop at the second match.
  MatchResult expected;
};

// Adds no state of its own; it ties the row type to the suite so that GetParam returns a
// SchemaCase.
class JsonSchema : public ::testing::TestWithParam<SchemaCase> {};

TEST_P(JsonSchema, Validates) {
  const SchemaCase& c = GetParam();
  // The validator takes the value first and the schema second, the reverse of the row's field
  // order. Both arguments are parsed the same way, so swapping them would still compile. The
  // streamed text shows the row in its source form when the verdict differs.
  EXPECT_EQ(validate_json_schema(JV(c.value), JV(c.schema)), c.expected)
      << c.schema << " against " << c.value;
}

using testing::M;
using testing::N;
using testing::U;

// Number rows show where exactness counts. The long 9007199254740993 is 2^53 + 1, which no double
// holds, so checking it against the bound 1.0 is unsupported and not rounded. 0.3 is no multiple
// of 0.1, as neither is exact in binary. A decimal value is exempt from minimum and multipleOf,
// whereas a decimal bound is unsupported. Empty lists follow logic: allOf matches, anyOf and oneOf
// do not. The lambda copies each row's name into a std::string, the type GoogleTest expects from a
// name generator.
INSTANTIATE_TEST_SUITE_P(
    Keywords, JsonSchema,
    ::testing::Values(
        // Non-document schemas match nothing, wherever they stand.
        SchemaCase{"schema_true", "true", "{}", N},
        SchemaCase{"schema_number", "5", "{}", N},
        SchemaCase{"empty_schema", "{}", "{\"a\": 1}", M},
        SchemaCase{"unknown_keywords", "{\"title\": \"t\", \"description\": 5, \"foo\": []}",
                   "1", M},
        // bsonType.
        SchemaCase{"bson_type_object", "{\"bsonType\": \"object\", \"required\": [\"a\"]}",
                   "{\"a\": 1}", M},
        SchemaCase{"bson_type_required_missing",
                   "{\"bsonType\": \"object\", \"required\": [\"a\"]}", "{\"b\": 1}", N},
        SchemaCase{"bson_type_code", "{\"bsonType\": 16}", "1", M},
        SchemaCase{"bson_type_list", "{\"bsonType\": [\"string\", \"int\"]}", "1", M},
        SchemaCase{"bson_type_list_miss", "{\"bsonType\": [\"string\", \"bool\"]}", "1", N},
        SchemaCase{"bson_type_empty_list", "{\"bsonType\": []}", "1", N},
        SchemaCase{"bson_type_long", "{\"bsonType\": \"long\"}", "{\"$numberLong\": \"5\"}", M},
        // type.
        SchemaCase{"type_number_decimal", "{\"type\": [\"number\"]}",
                   "{\"$numberDecimal\": \"1.5\"}", M},
        SchemaCase{"type_integer_double", "{\"type\": \"integer\"}", "1.0", N},
        SchemaCase{"type_integer_long", "{\"type\": \"integer\"}", "{\"$numberLong\": \"7\"}", M},
        SchemaCase{"type_object", "{\"type\": \"object\"}", "{}", M},
        SchemaCase{"type_null", "{\"type\": [\"null\"]}", "null", M},
        SchemaCase{"type_boolean", "{\"type\": \"boolean\"}", "false", M},
        SchemaCase{"type_unknown_name", "{\"type\": \"int\"}", "1", N},
        SchemaCase{"type_not_string", "{\"type\": 5}", "1", U},
        SchemaCase{"type_first_name_decides", "{\"type\": [\"string\", 5]}", "\"x\"", M},
        SchemaCase{"type_bad_name_reached", "{\"type\": [\"string\", 5]}", "1", U},
        SchemaCase{"type_empty", "{\"type\": []}", "1", N},
        // enum.
        SchemaCase{"enum_numbers_across_types", "{\"enum\": [1, 2]}", "2.0", M},
        SchemaCase{"enum_miss", "{\"enum\": [1, 2]}", "3", N},
        SchemaCase{"enum_empty", "{\"enum\": []}", "1", N},
        SchemaCase{"enum_not_array", "{\"enum\": \"x\"}", "1", U},
        SchemaCase{"enum_decimal_unsupported", "{\"enum\": [{\"$numberDecimal\": \"1\"}]}", "1",
                   U},
        SchemaCase{"enum_equal_before_unsupported",
                   "{\"enum\": [1, {\"$numberDecimal\": \"1\"}]}", "1", M},
        // minimum / maximum.
        SchemaCase{"minimum_decimal_value_exempt", "{\"type\": \"number\", \"minimum\": 2}",
                   "{\"$numberDecimal\": \"1.5\"}", M},
        SchemaCase{"exclusive_minimum_equal", "{\"minimum\": 5, \"exclusiveMinimum\": true}", "5",
                   N},
        SchemaCase{"exclusive_minimum_above", "{\"minimum\": 5, \"exclusiveMinimum\": true}",
                   "5.5", M},
        SchemaCase{"exclusive_minimum_not_bool", "{\"minimum\": 5, \"exclusiveMinimum\": 5}", "5",
                   M},
        SchemaCase{"minimum_below", "{\"minimum\": 5}", "{\"$numberLong\": \"4\"}", N},
        SchemaCase{"minimum_nan", "{\"minimum\": 1}", "{\"$numberDouble\": \"NaN\"}", U},
        SchemaCase{"minimum_decimal_bound", "{\"minimum\": {\"$numberDecimal\": \"1\"}}", "5", U},
        SchemaCase{"minimum_string_bound", "{\"minimum\": \"1\"}", "5.0", U},
        SchemaCase{"minimum_long_beyond_double",
                   "{\"minimum\": 1.0}", "{\"$numberLong\": \"9007199254740993\"}", U},
        SchemaCase{"maximum_above", "{\"maximum\": 10}", "11", N},
        SchemaCase{"exclusive_maximum_equal", "{\"maximum\": 10, \"exclusiveMaximum\": true}",
                   "10.0", N},
        SchemaCase{"maximum_on_string_ignored", "{\"maximum\": 10}", "\"zzz\"", M},
        // multipleOf.
        SchemaCase{"multiple_of_tenth", "{\"multipleOf\": 0.1}", "0.3", N},
        SchemaCase{"multiple_of_zero", "{\"multipleOf\": 0}", "5", N},
        SchemaCase{"multiple_of_negative", "{\"multipleOf\": 2}", "-4", M},
        SchemaCase{"multiple_of_double", "{\"multipleOf\": 2}", "4.0", M},
        SchemaCase{"multiple_of_decimal_value_exempt", "{\"multipleOf\": 2}",
                   "{\"$numberDecimal\": \"3\"}", M},
        SchemaCase{"multiple_of_bad_bound", "{\"multipleOf\": true}", "4", U},
        // Strings.
        SchemaCase{"min_length_code_points", "{\"minLength\": 2}", "\"\\u00e9\"", N},
        SchemaCase{"max_length_code_points", "{\"maxLength\": 1}", "\"\\u00e9\"", M},
        SchemaCase{"max_length_long_bound", "{\"maxLength\": {\"$numberLong\": \"2\"}}",
                   "\"abc\"", N},
        SchemaCase{"min_length_double_bound", "{\"minLength\": 2.0}", "\"abc\"", U},
        SchemaCase{"pattern_found", "{\"pattern\": \"b.\"}", "\"abc\"", M},
        SchemaCase{"pattern_missed", "{\"pattern\": \"^b\"}", "\"abc\"", N},
        SchemaCase{"pattern_regex_options",
                   "{\"pattern\": {\"$regularExpression\": {\"pattern\": \"^A\", \"options\": "
                   "\"i\"}}}",
                   "\"abc\"", M},
        SchemaCase{"pattern_not_text", "{\"pattern\": 5}", "\"abc\"", U},
        SchemaCase{"pattern_bad", "{\"pattern\": \"(\"}", "\"abc\"", U},
        SchemaCase{"pattern_on_number_ignored", "{\"pattern\": \"(\"}", "5", M},
        // Arrays.
        SchemaCase{"items_true_nonempty", "{\"items\": true}", "[1]", N},
        SchemaCase{"items_true_empty", "{\"items\": true}", "[]", M},
        SchemaCase{"items_schema", "{\"items\": {\"type\": \"number\"}}", "[1, 2.5]", M},
        SchemaCase{"items_schema_fails", "{\"items\": {\"type\": \"number\"}}", "[1, \"a\"]", N},
        SchemaCase{"items_tuple", "{\"items\": [{\"type\": \"string\"}], \"additionalItems\": false}",
                   "[\"a\"]", M},
        SchemaCase{"items_tuple_extra_refused",
                   "{\"items\": [{\"type\": \"string\"}], \"additionalItems\": false}",
                   "[\"a\", 1]", N},
        SchemaCase{"items_tuple_extra_schema",
                   "{\"items\": [{}], \"additionalItems\": {\"type\": \"string\"}}", "[1, \"b\"]",
                   M},
        SchemaCase{"items_tuple_extra_schema_fails",
                   "{\"items\": [{}], \"additionalItems\": {\"type\": \"string\"}}", "[1, 2]", N},
        SchemaCase{"items_tuple_extra_allowed", "{\"items\": [{}], \"additionalItems\": 5}",
                   "[1, 2]", M},
        SchemaCase{"items_unsupported_sub", "{\"items\": {\"type\": 1}}", "[1]", U},
        SchemaCase{"min_items", "{\"minItems\": 2}", "[1]", N},
        SchemaCase{"max_items_long", "{\"maxItems\": {\"$numberLong\": \"1\"}}", "[1, 2]", N},
        SchemaCase{"min_items_double", "{\"minItems\": 1.0}", "[1]", U},
        SchemaCase{"unique_numbers", "{\"uniqueItems\": true}", "[1, 1.0]", N},
        SchemaCase{"unique_documents", "{\"uniqueItems\": true}", "[{\"a\": 1}, {\"a\": 1}]", N},
        SchemaCase{"unique_distinct", "{\"uniqueItems\": true}", "[1, \"1\", [1], {\"a\": 1}]", M},
        SchemaCase{"unique_symbol", "{\"uniqueItems\": true}", "[{\"$symbol\": \"s\"}]", U},
        SchemaCase{"unique_not_true", "{\"uniqueItems\": 1}", "[1, 1]", M},
        // Documents.
        SchemaCase{"required_missing_first", "{\"required\": [\"a\", 5]}", "{}", N},
        SchemaCase{"required_bad_name_reached", "{\"required\": [\"a\", 5]}", "{\"a\": 1}", U},
        SchemaCase{"required_not_array", "{\"required\": \"a\"}", "{\"a\": 1}", U},
        SchemaCase{"required_on_array_ignored", "{\"required\": \"a\"}", "[1]", M},
        SchemaCase{"properties", "{\"properties\": {\"a\": {\"type\": \"string\"}}}",
                   "{\"a\": 1}", N},
        SchemaCase{"properties_absent_field", "{\"properties\": {\"a\": {\"type\": \"string\"}}}",
                   "{\"b\": 1}", M},
        SchemaCase{"properties_false_sub", "{\"properties\": {\"a\": false}}", "{\"a\": 1}", N},
        SchemaCase{"properties_not_document", "{\"properties\": 5}", "{}", U},
        SchemaCase{"properties_nested",
                   "{\"properties\": {\"a\": {\"properties\": {\"b\": {\"enum\": [2]}}}}}",
                   "{\"a\": {\"b\": 3}}", N},
        SchemaCase{"min_properties", "{\"minProperties\": 2}", "{\"a\": 1}", N},
        SchemaCase{"max_properties", "{\"maxProperties\": 0}", "{}", M},
        SchemaCase{"pattern_properties_closed",
                   "{\"patternProperties\": {\"^x\": {\"type\": \"string\"}}, "
                   "\"additionalProperties\": false}",
                   "{\"x1\": \"s\"}", M},
        SchemaCase{"pattern_properties_extra",
                   "{\"patternProperties\": {\"^x\": {\"type\": \"string\"}}, "
                   "\"additionalProperties\": false}",
                   "{\"y\": 1}", N},
        SchemaCase{"pattern_properties_fails", "{\"patternProperties\": {\"^x\": {\"type\": \"string\"}}}",
                   "{\"x1\": 1}", N},
        SchemaCase{"pattern_properties_bad_expr", "{\"patternProperties\": {\"(\": {}}}", "{}", U},
        SchemaCase{"pattern_properties_not_doc", "{\"patternProperties\": []}", "{}", U},
        SchemaCase{"additional_schema",
                   "{\"properties\": {\"a\": {}}, \"additionalProperties\": {\"type\": \"number\"}}",
                   "{\"a\": \"x\", \"b\": 1}", M},
        SchemaCase{"additional_schema_fails",
                   "{\"properties\": {\"a\": {}}, \"additionalProperties\": {\"type\": \"number\"}}",
                   "{\"b\": \"x\"}", N},
        SchemaCase{"additional_true", "{\"additionalProperties\": true}", "{\"b\": 1}", M},
        SchemaCase{"additional_false_known",
                   "{\"properties\": {\"a\": {}}, \"additionalProperties\": false}", "{\"a\": 1}", M},
        SchemaCase{"additional_bad_type", "{\"additionalProperties\": 5}", "{}", U},
        SchemaCase{"dependencies_list_absent_key", "{\"dependencies\": {\"a\": [\"b\"]}}",
                   "{\"b\": 1}", M},
        SchemaCase{"dependencies_list_met", "{\"dependencies\": {\"a\": [\"b\"]}}",
                   "{\"a\": 1, \"b\": 2}", M},
        SchemaCase{"dependencies_list_unmet", "{\"dependencies\": {\"a\": [\"b\"]}}", "{\"a\": 1}",
                   N},
        SchemaCase{"dependencies_schema_whole_doc",
                   "{\"dependencies\": {\"a\": {\"required\": [\"c\"]}}}", "{\"a\": 1}", N},
        SchemaCase{"dependencies_schema_met",
                   "{\"dependencies\": {\"a\": {\"required\": [\"c\"]}}}", "{\"a\": 1, \"c\": 1}",
                   M},
        SchemaCase{"dependencies_bad_type", "{\"dependencies\": {\"a\": 5}}", "{\"a\": 1}", U},
        SchemaCase{"dependencies_bad_type_unreached", "{\"dependencies\": {\"a\": 5}}", "{}", M},
        SchemaCase{"dependencies_bad_name", "{\"dependencies\": {\"a\": [5]}}", "{\"a\": 1}", U},
        SchemaCase{"dependencies_not_doc", "{\"dependencies\": []}", "{}", U},
        // Combinations.
        SchemaCase{"one_of_empty", "{\"oneOf\": []}", "1", N},
        SchemaCase{"any_of_empty", "{\"anyOf\": []}", "1", N},
        SchemaCase{"all_of_empty", "{\"allOf\": []}", "1", M},
        SchemaCase{"not_empty", "{\"not\": {}}", "1", N},
        SchemaCase{"not_fails", "{\"not\": {\"type\": \"string\"}}", "1", M},
        SchemaCase{"not_unsupported", "{\"not\": {\"type\": 1}}", "1", U},
        SchemaCase{"not_bool_schema", "{\"not\": true}", "1", M},
        SchemaCase{"all_of_fails", "{\"allOf\": [{}, {\"type\": \"string\"}]}", "1", N},
        SchemaCase{"all_of_not_array", "{\"allOf\": {}}", "1", U},
        SchemaCase{"any_of_second", "{\"anyOf\": [{\"type\": \"string\"}, {\"type\": \"number\"}]}",
                   "1", M},
        SchemaCase{"any_of_none", "{\"anyOf\": [{\"type\": \"string\"}, {\"type\": \"number\"}]}",
                   "true", N},
        SchemaCase{"any_of_unsupported", "{\"anyOf\": [{\"type\": \"string\"}, {\"type\": 1}, {}]}",
                   "1", U},
        SchemaCase{"any_of_match_first", "{\"anyOf\": [{}, {\"type\": 1}]}", "1", M},
        SchemaCase{"one_of_two_match", "{\"oneOf\": [{\"type\": \"number\"}, {\"type\": \"integer\"}]}",
                   "1", N},
        SchemaCase{"one_of_exactly_one",
                   "{\"oneOf\": [{\"type\": \"number\"}, {\"type\": \"integer\"}]}", "1.5", M},
        SchemaCase{"one_of_unsupported_anywhere", "{\"oneOf\": [{}, {}, {\"type\": 1}]}", "1", U},
        // Fixed keyword order: earlier keywords decide before later forms.
        SchemaCase{"type_fails_before_bad_minimum", "{\"minimum\": \"x\", \"type\": \"string\"}",
                   "5", N},
        SchemaCase{"type_before_not", "{\"not\": {}, \"type\": 5}", "1", U},
        SchemaCase{"enum_before_kind", "{\"minLength\": \"x\", \"enum\": [\"b\"]}", "\"a\"", N}),
    [](const auto& info) { return std::string(info.param.name); });

// An expression of 1001 characters is refused although it is well formed, and the refusal reaches
// the caller as U, just as for an expression that does not compile.
TEST(JsonSchemaLimits, LongPatternPropertyIsUnsupported) {
  Document patterns;
  // The sub-schema is empty and would accept anything, so it cannot be the source of the verdict.
  patterns.append(std::string(1001, 'x'), Value(Document{}));
  const Value schema(Document{{"patternProperties", Value(std::move(patterns))}});
  // The value has no fields, so no name is ever tried against the expression. U therefore has to
  // come from preparing the expressions, before the fields are visited.
  EXPECT_EQ(validate_json_schema(Value(Document{}), schema), U);
}

// The innermost schema is {}, which matches, and a not around it flips the verdict. A validator
// that followed the whole chain would end in M or N depending on whether the number of levels is
// even or odd. U can only appear if it stops on the way down, and it then survives the levels
// above, because not leaves U unchanged.
TEST(JsonSchemaLimits, DeepSchemaIsUnsupportedNotAStackOverflow) {
  // Built at run time, past the decoder's nesting bound.
  Value schema{Document{}};
  // Three times the bound puts the chain well past it, so the test does not depend on whether the
  // limit counts the outermost level.
  for (int i = 0; i < 3 * kMaxNestingDepth; ++i) {
    // Moves the chain so far into a new document as its one sub-schema, then makes that the new
    // root. Nesting grows by one level per pass, from the inside out.
    schema = Value(Document{{"not", std::move(schema)}});
  }
  // The chain has no keyword other than not, so the kind of value plays no part and a plain number
  // will do.
  EXPECT_EQ(validate_json_schema(Value(1), schema), U);
}

// The four backslashes shrink to two in the JSON text and to one in the expression, which is
// ^(a|a?)+(\1)?$ for the engine. Both branches of the group can take an a, so a run of them can be
// matched in a vast number of ways.
TEST(JsonSchemaLimits, CatastrophicPatternIsUnsupported) {
  // Backtracking engine (a back-reference) on a subject that exhausts its
  // limits: a failed match proves nothing, so the host decides.
  const Value schema = JV("{\"pattern\": \"^(a|a?)+(\\\\1)?$\"}");
  // The final b keeps $ from holding after the 5000 a's, so no way of splitting the run succeeds
  // and the engine keeps trying others until a limit stops it. Without the b the expression would
  // fit the subject.
  const Value subject(std::string(5000, 'a') + "b");
  // An answer of N here would be turned into a match by an enclosing not, so giving up has to stay
  // distinct from failing to match.
  EXPECT_EQ(validate_json_schema(subject, schema), U);
}

// A field is additional when properties does not name it and no patternProperties expression finds
// it. additionalProperties governs just those fields, so an error here would refuse known fields
// or let unknown ones through.
TEST(JsonSchemaAdditional, NamesAndExpressions) {
  // Only the keys count for this question; the empty sub-schema under "a" is never applied.
  const Document properties{{"a", Value(Document{})}};
  std::vector<CompiledRegex> expressions;
  // Dereferencing the result needs a successful compile. "^x" is a valid expression, so the test
  // does not check first.
  expressions.push_back(*compile_regex(Value("^x")));
  // Covered by name: "a" is a key of properties, although "^x" does not find it.
  EXPECT_EQ(is_additional_property(&properties, expressions, "a"), false);
  // Covered by expression alone: properties has no "x9", but "^x" finds it. Either kind of cover
  // is enough.
  EXPECT_EQ(is_additional_property(&properties, expressions, "x9"), false);
  EXPECT_EQ(is_additional_property(&properties, expressions, "b"), true);
  // A null pointer stands for a schema without properties. With an empty expression list as well,
  // nothing can cover a name, so even "a" is additional.
  EXPECT_EQ(is_additional_property(nullptr, {}, "a"), true);
  // "a" is covered by name and "xy" by "^x", so no field is left over and the answer is false.
  EXPECT_EQ(any_additional_property(Document{{"a", Value(1)}, {"xy", Value(2)}}, &properties,
                                    expressions),
            false);
  // One uncovered field is enough. "a" comes first and is covered, so the scan has to go on to "b"
  // to find it.
  EXPECT_EQ(any_additional_property(Document{{"a", Value(1)}, {"b", Value(2)}}, &properties,
                                    expressions),
            true);
}

}  // namespace
}  // namespace orvandel::core
