// $sortArray.
#include "expr_cases.hpp"

namespace orvandel::core::testing {
namespace {

// As a whole sortBy, only the integer -1, Int32 or Int64, sorts descending; 0, 5 and -2 sort
// ascending, and -1.0 gives no value. Inside a sortBy document the same -1.0 is accepted and means
// ascending. Ties keep their input order in both directions: [1.0, 2, 1, 1L] descending gives [2,
// 1.0, 1, 1L], not a reversed run of ones. An element without the key field sorts first, as {b: 0}
// does. A boolean, NaN or decimal key gives no value, yet an empty sortBy returns even [3, true,
// 1] unchanged.
const ExprCase kSortArrayCases[] = {
    {"ascending", "{$sortArray: {input: [3, 1, 2], sortBy: 1}}", "[1, 2, 3]"},
    {"descending", "{$sortArray: {input: [3, 1, 2], sortBy: -1}}", "[3, 2, 1]"},
    {"descending by Int64", "{$sortArray: {input: [3, 1, 2], sortBy: -1L}}", "[3, 2, 1]"},
    {"zero is ascending", "{$sortArray: {input: [3, 1, 2], sortBy: 0}}", "[1, 2, 3]"},
    {"five is ascending", "{$sortArray: {input: [3, 1, 2], sortBy: 5}}", "[1, 2, 3]"},
    {"minus two is ascending", "{$sortArray: {input: [3, 1, 2], sortBy: -2}}", "[1, 2, 3]"},
    {"double direction", "{$sortArray: {input: [3, 1, 2], sortBy: -1.0}}", nullptr},
    {"boolean direction", "{$sortArray: {input: [3, 1, 2], sortBy: true}}", nullptr},
    {"field path sortBy is a string", "{$sortArray: {input: [3, 1, 2], sortBy: \"$a\"}}", nullptr},
    {"canonical type order", "{$sortArray: {input: [\"s\", null, 2], sortBy: 1}}",
     "[null, 2, \"s\"]"},
    {"with a boolean", "{$sortArray: {input: [1, true], sortBy: 1}}", nullptr},
    {"with NaN", "{$sortArray: {input: [1, NaN], sortBy: 1}}", nullptr},
    {"with a decimal", "{$sortArray: {input: [dec(\"1\")], sortBy: 1}}", nullptr},
    {"equal values keep their order", "{$sortArray: {input: [2, 1.0, 1, 1L], sortBy: 1}}",
     "[1.0, 1, 1L, 2]"},
    {"equal values keep their order descending",
     "{$sortArray: {input: [1.0, 2, 1, 1L], sortBy: -1}}", "[2, 1.0, 1, 1L]"},
    {"by a field", "{$sortArray: {input: [{a: 2, b: 1}, {a: 1, b: 2}, {b: 0}], sortBy: {a: 1}}}",
     "[{b: 0}, {a: 1, b: 2}, {a: 2, b: 1}]"},
    {"by a field then another descending",
     "{$sortArray: {input: [{a: 1, b: 1}, {a: 0, b: 5}, {a: 1, b: 2}], sortBy: {a: 1, b: -1}}}",
     "[{a: 0, b: 5}, {a: 1, b: 2}, {a: 1, b: 1}]"},
    {"double minus one direction is ascending",
     "{$sortArray: {input: [{a: 2}, {a: 1}], sortBy: {a: -1.0}}}", "[{a: 1}, {a: 2}]"},
    {"string direction is ascending",
     "{$sortArray: {input: [{a: 2}, {a: 1}], sortBy: {a: \"desc\"}}}", "[{a: 1}, {a: 2}]"},
    {"by a dotted path", "{$sortArray: {input: [{a: {b: 2}}, {a: {b: 1}}], sortBy: {\"a.b\": 1}}}",
     "[{a: {b: 1}}, {a: {b: 2}}]"},
    {"non-document elements are their own key",
     "{$sortArray: {input: [5, {a: 3}], sortBy: {a: 1}}}", "[{a: 3}, 5]"},
    {"field ties keep their order",
     "{$sortArray: {input: [{a: 1, i: 0}, {a: 0}, {a: 1, i: 1}], sortBy: {a: -1}}}",
     "[{a: 1, i: 0}, {a: 1, i: 1}, {a: 0}]"},
    {"field key with a boolean", "{$sortArray: {input: [{a: true}, {a: 1}], sortBy: {a: 1}}}",
     nullptr},
    {"unsortable key of a later field",
     "{$sortArray: {input: [{a: 1, b: NaN}], sortBy: {a: 1, b: 1}}}", nullptr},
    {"boolean element not a document", "{$sortArray: {input: [true], sortBy: {a: 1}}}", nullptr},
    {"empty sortBy keeps the array", "{$sortArray: {input: [3, true, 1], sortBy: {}}}",
     "[3, true, 1]"},
    {"Null input", "{$sortArray: {input: null, sortBy: 1}}", "null"},
    {"Null input whatever sortBy", "{$sortArray: {input: null, sortBy: \"x\"}}", "null"},
    {"missing field input", "{$sortArray: {input: \"$nope\", sortBy: 1}}", "null"},
    {"string input", "{$sortArray: {input: \"abc\", sortBy: 1}}", nullptr},
    {"without sortBy", "{$sortArray: {input: [1]}}", nullptr},
    {"without input", "{$sortArray: {sortBy: 1}}", nullptr},
    {"input without value", "{$sortArray: {input: \"$$nope\", sortBy: 1}}", nullptr},
    {"of the sample array", "{$sortArray: {input: \"$arr\", sortBy: -1}}", "[3, 2, 1]"},
};

// The tie rows work only because the comparison is strict about types: 1.0, 1 and 1L are equal to
// the sort but not to matches(), so a swapped pair fails the test. Rows whose input is Null expect
// null even with a sortBy of "x", which pins down that the input is examined before the sort
// order. The $arr row takes its array from kSampleDoc.
INSTANTIATE_TEST_SUITE_P(SortArray, ExprTable, ::testing::ValuesIn(kSortArrayCases), case_name);

}  // namespace
}  // namespace orvandel::core::testing
