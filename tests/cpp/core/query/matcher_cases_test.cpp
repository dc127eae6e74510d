// The matcher's rules, case by case. Every case runs through `matches` on the
// decoded document and through `matches_raw` on its encoded bytes, which
// must agree.
#include <gtest/gtest.h>

#include "core/bson/codec.hpp"
#include "core/query/matcher.hpp"
#include "core/query/raw_matcher.hpp"
#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using testing::J;

using testing::M;
using testing::N;
using testing::U;

// One row of the tables below. The texts are raw string literals, so JSON quotes need no escapes,
// and \n inside one reaches the JSON parser as an escape instead of a line break. A plain raw
// string ends at the first closing parenthesis followed by a quote. A pattern such as a(?=b)
// contains just that pair, which is why those rows use the j delimiter. The struct holds pointers
// only, so the text must live as long as the tests; literals do.
struct Case {
  // Extended JSON for the stored document, where type wrappers choose the exact BSON type. Arrays
  // are what make paths subtle. For a.b one level of array is opened: [[{"b": 1}]] under a does
  // not match a.b equal to 1, while a.0.b does. On an array a numeric step is an index, so a.1
  // finds 5 in [4, 5] but not in [{"1": 5}]. A document element without b counts as null for a.b,
  // yet a scalar element does not, so [1, 2] fails {"a.b": null} and [1, {"c": 1}] passes.
  const char* document;
  // Query operators are spelt with % here, while $ is kept for type wrappers such as $numberLong
  // and for field paths inside %expr. The wrapper can change the outcome: {"%mod": [4, 1]} matches
  // 5, but {"%mod": [4, 1.0]} does not, as the remainder is compared with its type. Divisors are
  // cut to whole numbers first, so 2.9 acts as 2: 4 leaves 0 and matches a remainder of 0, while 3
  // leaves 1 and does not. A divisor of 0.5 becomes 0 and is unsupported.
  const char* filter;
  // A clause that settles the result hides bad ones after it. {"%or": [{"a": 1}, 5]} is M when a
  // is 1 and U when a is 2, because only then is the 5 reached. %and does the same with a failing
  // clause. %type is stricter: [16, "nope"] is U for the int 1 although code 16 already fits, so
  // its whole list has to be valid. Check which of the two habits an operator has before adding a
  // row with a malformed operand.
  MatchResult expected;
};

// GoogleTest prints a failing row with this operator, which it finds by argument-dependent lookup.
// It therefore has to stay in the same namespace as Case. Without it the report would show the raw
// bytes of the struct, that is, pointer values, and nobody could tell which row failed. The tests
// have no names of their own, so this text is the quickest way back to the row.
std::ostream& operator<<(std::ostream& os, const Case& c) {
  // Puts the filter before the document, the reverse of the field order, so that the line reads as
  // a sentence: {"a": null} on {}. The expected verdict is left out because the assertion prints
  // it anyway.
  return os << c.filter << " on " << c.document;
}

// Turns a verdict into a word so that the assertions compare and print text instead of enum
// values. It returns pointers to literals, so nothing is allocated and the result stays valid
// after the call, even inside a streamed failure message. Both the actual and the expected verdict
// go through it.
const char* name_of(MatchResult r) {
  // The last branch takes whatever is neither M nor N. A verdict added to the enum would be
  // reported as "Unsupported" and could pass for U, so this chain must be extended along with it.
  return r == M ? "Match" : r == N ? "NoMatch" : "Unsupported";
}

// Shared by the tables below, whose prefix is the first part of the test name. A prefix may be
// used once per fixture. Rows are numbered from 0 because no name generator is given:
// Logical/MatcherCases.DecodedAndRawAgree/1 is the empty %or. Adding a row in the middle renumbers
// the later ones, so a saved test filter may then select another row. The leading :: fixes the
// lookup at GoogleTest's own namespace, whatever testing means inside orvandel::core.
class MatcherCases : public ::testing::TestWithParam<Case> {};

// The row passes through in a fixed order: parse both texts, judge the decoded document, encode
// it, judge the bytes. Each matcher is held to the row's verdict instead of to the other matcher,
// so a mistake they share still fails. For {"a": [0, 4]} with an %elemMatch of %gt 1 and %lt 3,
// both must say N: 4 passes the first test and 0 the second, but no single element passes both. A
// rule changed in one matcher has to be changed in the other.
TEST_P(MatcherCases, DecodedAndRawAgree) {
  // A reference is enough, since GoogleTest owns the row for the whole run of the test. It also
  // keeps the row's text at hand for both assertions without copying the struct.
  const Case& c = GetParam();
  // Parsed once and used twice: matched as it is, then encoded for the raw matcher. Both sides
  // therefore start from the same field order and number types, and a difference in verdict cannot
  // come from the input. Order does matter: {"y": 2, "x": 1} does not equal {"x": 1, "y": 2},
  // although {"x": 1, "y": 2.0} does.
  const Document document = J(c.document);
  // The filter stays decoded for both matchers; only the document changes form. Parsing has to let
  // malformed filters through, since judging them is the matcher's task: {"a": {"%size": -1}} must
  // arrive intact in order to be answered with U. A parser that refused unknown or badly formed
  // operators would make those rows untestable.
  const Document filter = J(c.filter);
  // EXPECT lets the test go on after a mismatch, so one run shows whether the raw side is wrong
  // too. The comparison is by content, not by pointer, which matters because two equal literals
  // need not share an address. The trailing word tells the two assertions apart in the output.
  EXPECT_STREQ(name_of(matches(document, filter)), name_of(c.expected)) << "matches";
  // Encoding turns the tree into the byte form that the raw matcher walks. Types have to survive
  // it for the verdicts to agree: the long 9007199254740993 must not become a double, or it would
  // wrongly equal 9007199254740992.0, a row that expects N.
  const auto bytes = encode_document(document);
  // Encoding can fail, and the next step dereferences the result, so this has to be an ASSERT,
  // which leaves the test at once. With EXPECT the test would carry on and read a value that is
  // not there.
  ASSERT_TRUE(bytes.has_value());
  // Some rows are demanding for a matcher that works on bytes. For {"a.b": {"%all": [1, 2]}} on
  // two elements whose b is [1, 3] and [2], the verdict is N, since one b has to hold both values
  // and they may not be pooled. The least long with %mod [-1, 0] must give M, although dividing it
  // by -1 overflows in C++. The 40 a's followed by ! must stay U under %not and %in as well, since
  // an exhausted regex engine has given no answer to negate.
  EXPECT_STREQ(name_of(matches_raw(*bytes, filter)), name_of(c.expected)) << "matches_raw";
}

// Empty and logical filters, $comment, unknown top-level operators.
INSTANTIATE_TEST_SUITE_P(Logical, MatcherCases, ::testing::Values(
    Case{R"({"a": 1})", R"({})", M},
    Case{R"({"a": 1})", R"({"%or": []})", N},
    Case{R"({"a": 1})", R"({"%and": []})", M},
    Case{R"({"a": 1})", R"({"%nor": []})", M},
    Case{R"({"a": 1})", R"({"%or": [{"a": 1}, 5]})", M},
    Case{R"({"a": 2})", R"({"%or": [{"a": 1}, 5]})", U},
    Case{R"({"a": 2})", R"({"%or": {"a": 2}})", U},
    Case{R"({"a": 2})", R"({"%or": [{}]})", M},
    Case{R"({"a": 2})", R"({"%and": [{"a": 2}, {"b": null}]})", M},
    Case{R"({"a": 2})", R"({"%and": [{"a": 1}, 7]})", N},
    Case{R"({"a": 2})", R"({"%nor": [{"a": 1}, {"b": 1}]})", M},
    Case{R"({"a": 1})", R"({"%nor": [{"a": 1}, 7]})", N},
    Case{R"({"a": 2})", R"({"%nor": [{"a": 1}, 7]})", U},
    Case{R"({"a": 1})", R"({"%comment": {"anything": [1]}})", M},
    Case{R"({"a": 1})", R"({"%where": "true"})", U},
    Case{R"({"a": 1})", R"({"a": 2, "%where": "true"})", N},
    Case{R"({"a": 1})", R"({"%jsonSchema": {}})", M},
    Case{R"({"a": 3})", R"({"a": {"%gt": 5, "%foo": 1}})", N},
    Case{R"({"a": 6})", R"({"a": {"%gt": 5, "%foo": 1}})", U}));

// Null, missing and dotted paths through arrays.
INSTANTIATE_TEST_SUITE_P(Paths, MatcherCases, ::testing::Values(
    Case{R"({})", R"({"a": null})", M},
    Case{R"({"a": null})", R"({"a": null})", M},
    Case{R"({"a": [1, null]})", R"({"a": null})", M},
    Case{R"({"a": {"$undefined": true}})", R"({"a": null})", N},
    Case{R"({"a": [1, 2]})", R"({"a.b": null})", N},
    Case{R"({"a": [1, {"c": 1}]})", R"({"a.b": null})", M},
    Case{R"({"a": [4, 5]})", R"({"a.1": 5})", M},
    Case{R"({"a": [4, 5]})", R"({"a.01": 5})", M},
    Case{R"({"a": [{"1": 5}]})", R"({"a.1": 5})", N},
    Case{R"({"a": {"1": 5}})", R"({"a.1": 5})", M},
    Case{R"({"a": [4, 5]})", R"({"a.2": null})", M},
    Case{R"({"a": [{"b": 1}, 7]})", R"({"a.b": 1})", M},
    Case{R"({"a": [{"b": [1, 2]}, {"b": 3}]})", R"({"a.b": 2})", M},
    Case{R"({"a": [[{"b": 1}]]})", R"({"a.b": 1})", N},
    Case{R"({"a": [[{"b": 1}]]})", R"({"a.0.b": 1})", M},
    Case{R"({"a": {"b": {"c": [1, 2]}}})", R"({"a.b.c.1": 2})", M},
    Case{R"({"a": 5})", R"({"a.b": null})", M},
    Case{R"({"": 1})", R"({"": 1})", M},
    Case{R"({"a": {"": {"b": 2}}})", R"({"a..b": 2})", M},
    Case{R"({"a": [1]})", R"({"a.-1": null})", N},
    Case{R"({"a": [{"b": 1}, {"c": 1}]})", R"({"a.b": {"%exists": false}})", N},
    Case{R"({"a": [{"c": 1}]})", R"({"a.b": {"%exists": false}})", M},
    Case{R"({"a": []})", R"({"a.b": {"%exists": false}})", M},
    Case{R"({"a": []})", R"({"a.b": {"%exists": true}})", N}));

// Equality: numbers across types, documents, arrays, special kinds.
INSTANTIATE_TEST_SUITE_P(Equality, MatcherCases, ::testing::Values(
    Case{R"({"a": 1.0})", R"({"a": 1})", M},
    Case{R"({"a": {"$numberLong": "1"}})", R"({"a": 1})", M},
    Case{R"({"a": {"$numberDecimal": "1.000"}})", R"({"a": 1})", M},
    Case{R"({"a": {"$numberDecimal": "0.1"}})", R"({"a": 0.1})", M},
    Case{R"({"a": true})", R"({"a": 1})", N},
    Case{R"({"a": 1})", R"({"a": true})", N},
    Case{R"({"a": true})", R"({"a": true})", M},
    Case{R"({"a": {"$numberDouble": "NaN"}})", R"({"a": {"$numberDouble": "NaN"}})", N},
    Case{R"({"a": {"$numberDecimal": "NaN"}})", R"({"a": {"$numberDecimal": "NaN"}})", N},
    Case{R"({"a": 9007199254740992.0})", R"({"a": {"$numberLong": "9007199254740993"}})", N},
    Case{R"({"a": {"$numberLong": "9007199254740993"}})",
         R"({"a": {"$numberDecimal": "9007199254740993"}})", M},
    Case{R"({"a": {"$numberDouble": "-0.0"}})", R"({"a": 0})", M},
    Case{R"({"a": {"$numberDouble": "Infinity"}})",
         R"({"a": {"$numberDecimal": "Infinity"}})", M},
    Case{R"({"a": {"y": 2, "x": 1}})", R"({"a": {"x": 1, "y": 2}})", N},
    Case{R"({"a": {"x": 1, "y": 2.0}})", R"({"a": {"x": 1, "y": 2}})", M},
    Case{R"({"a": {}})", R"({"a": {}})", M},
    Case{R"({"a": [{}]})", R"({"a": {}})", M},
    Case{R"({"a": [1, 2]})", R"({"a": [1, 2]})", M},
    Case{R"({"a": [[1, 2], 3]})", R"({"a": [1, 2]})", M},
    Case{R"({"a": [2, 1]})", R"({"a": [1, 2]})", N},
    Case{R"({"a": [[[1, 2]]]})", R"({"a": [1, 2]})", N},
    Case{R"({"a": "x"})", R"({"a": {"$regularExpression": {"pattern": "x", "options": ""}}})", M},
    Case{R"({"a": "x"})", R"({"a": {"%eq": {"$regularExpression": {"pattern": "x", "options": ""}}}})", U},
    Case{R"({})", R"({"a": {"%eq": {"$regularExpression": {"pattern": "x", "options": ""}}}})", N},
    Case{R"({"a": 1})", R"({"a": {"%eq": {"$symbol": "x"}}})", U},
    Case{R"({"a": {"$symbol": "x"}})", R"({"a": {"%eq": {"$symbol": "x"}}})", M},
    Case{R"({"a": {"$code": "f"}})", R"({"a": {"$code": "f"}})", M},
    Case{R"({"a": {"$undefined": true}})", R"({"a": {"$undefined": true}})", U},
    Case{R"({"a": 1})", R"({"a": {"x": {"$undefined": true}}})", N},
    Case{R"({"a": {"x": 1}})", R"({"a": {"x": {"$undefined": true}}})", U},
    Case{R"({"a": {"$minKey": 1}})", R"({"a": {"$minKey": 1}})", M},
    Case{R"({"a": {"$date": {"$numberLong": "5"}}})", R"({"a": {"$date": {"$numberLong": "5"}}})", M},
    Case{R"({"a": {"$binary": {"base64": "AQI=", "subType": "00"}}})",
         R"({"a": {"$binary": {"base64": "AQI=", "subType": "80"}}})", N},
    Case{R"({"a": [1, 2]})", R"({"a": {"%ne": 1}})", N},
    Case{R"({"a": [2]})", R"({"a": {"%ne": 1}})", M},
    Case{R"({})", R"({"a": {"%ne": 1}})", M},
    Case{R"({})", R"({"a": {"%ne": null}})", N},
    Case{R"({"a": "x"})", R"({"a": {"%ne": {"$symbol": "x"}}})", U}));

// Ordering.
INSTANTIATE_TEST_SUITE_P(Ordering, MatcherCases, ::testing::Values(
    Case{R"({"a": null})", R"({"a": {"%gt": null}})", N},
    Case{R"({"a": null})", R"({"a": {"%lt": null}})", N},
    Case{R"({})", R"({"a": {"%gte": null}})", M},
    Case{R"({"a": null})", R"({"a": {"%lte": null}})", M},
    Case{R"({"a": 1})", R"({"a": {"%gte": null}})", N},
    Case{R"({"a": [0, 2]})", R"({"a": {"%gt": 1}})", M},
    Case{R"({"a": 5})", R"({"a": {"%gt": "s"}})", N},
    Case{R"({"a": [1]})", R"({"a": {"%lt": [2]}})", M},
    Case{R"({"a": [1, 5]})", R"({"a": {"%lt": [1, 5, 0]}})", M},
    Case{R"({"a": 2})", R"({"a": {"%gt": 1.5, "%lte": {"$numberLong": "2"}}})", M},
    Case{R"({"a": {"$numberDecimal": "2.5"}})", R"({"a": {"%gt": 2, "%lt": 3}})", M},
    Case{R"({"a": {"$numberDouble": "NaN"}})", R"({"a": {"%gte": 0}})", N},
    Case{R"({"a": {"$numberDouble": "NaN"}})", R"({"a": {"%lt": 0}})", N},
    Case{R"({"a": "abd"})", R"({"a": {"%gt": "abc"}})", M},
    Case{R"({"a": "ab"})", R"({"a": {"%gt": "abc"}})", N},
    Case{R"({"a": {"$symbol": "b"}})", R"({"a": {"%gt": "a"}})", M},
    Case{R"({"a": true})", R"({"a": {"%gt": false}})", M},
    Case{R"({"a": true})", R"({"a": {"%gt": 0}})", N},
    Case{R"({"a": {"b": 2}})", R"({"a": {"%gt": {"b": 1}}})", M},
    Case{R"({"a": {"b": 2}})", R"({"a": {"%gt": 1}})", N},
    Case{R"({"a": {"$minKey": 1}})", R"({"a": {"%gte": {"$minKey": 1}}})", N},
    Case{R"({"a": {"$date": {"$numberLong": "-5"}}})",
         R"({"a": {"%lt": {"$date": {"$numberLong": "0"}}}})", M},
    Case{R"({"a": {"$timestamp": {"t": 1, "i": 2}}})",
         R"({"a": {"%gt": {"$timestamp": {"t": 1, "i": 1}}}})", M},
    Case{R"({"a": {"x": {"$dbPointer": {"$ref": "a.b", "$id": {"$oid": "000000000000000000000000"}}}}})",
         R"({"a": {"%gt": {"x": 1}}})", U}));

// $in, $nin, $exists, $not.
INSTANTIATE_TEST_SUITE_P(SetsAndNegation, MatcherCases, ::testing::Values(
    Case{R"({"a": 1})", R"({"a": {"%in": []}})", N},
    Case{R"({"a": 1})", R"({"a": {"%nin": []}})", M},
    Case{R"({"a": 1})", R"({"a": {"%in": [{"%gt": 1}]}})", U},
    Case{R"({"a": 1})", R"({"a": {"%in": 1}})", U},
    Case{R"({"a": "axb"})", R"({"a": {"%in": [{"$regularExpression": {"pattern": "x", "options": ""}}]}})", M},
    Case{R"({"a": "axb"})", R"({"a": {"%nin": [{"$regularExpression": {"pattern": "x", "options": ""}}]}})", N},
    Case{R"({"a": [3, 2]})", R"({"a": {"%in": [5, 2]}})", M},
    Case{R"({})", R"({"a": {"%in": [5, null]}})", M},
    Case{R"({})", R"({"a": {"%nin": [5, null]}})", N},
    Case{R"({"a": 1})", R"({"a": {"%in": [2, {"$symbol": "x"}]}})", U},
    Case{R"({"a": 2})", R"({"a": {"%in": [2, {"$symbol": "x"}]}})", M},
    Case{R"({})", R"({"a": {"%exists": 0}})", M},
    Case{R"({"a": 1})", R"({"a": {"%exists": 0}})", N},
    Case{R"({"a": 1})", R"({"a": {"%exists": "no"}})", M},
    Case{R"({"a": null})", R"({"a": {"%exists": true}})", M},
    Case{R"({"a": 1})", R"({"a": {"%exists": {"$numberDouble": "NaN"}}})", M},
    Case{R"({"a": 1})", R"({"a": {"%exists": {"$numberDecimal": "1"}}})", U},
    Case{R"({"a": 1})", R"({"a": {"%not": {}}})", U},
    Case{R"({"a": 1})", R"({"a": {"%not": 5}})", U},
    Case{R"({})", R"({"a": {"%not": {"%gt": 5}}})", M},
    Case{R"({"a": 6})", R"({"a": {"%not": {"%gt": 5}}})", N},
    Case{R"({"a": "xy"})", R"({"a": {"%not": {"$regularExpression": {"pattern": "^x", "options": ""}}}})", N},
    Case{R"({"a": 1})", R"({"a": {"%not": {"%bad": 5}}})", U}));

// Regular expressions and their options.
INSTANTIATE_TEST_SUITE_P(Regex, MatcherCases, ::testing::Values(
    Case{R"({"a": "xa"})", R"({"a": {"%regex": "^X", "%options": "i"}})", M},
    Case{R"({"a": "xa"})", R"({"a": {"%regex": "^X"}})", N},
    Case{R"({"a": "xa"})", R"({"a": {"$regularExpression": {"pattern": "^X", "options": "i"}}})", M},
    Case{R"({"a": "xa"})", R"({"a": {"%regex": {"$regularExpression": {"pattern": "^X", "options": "i"}}}})", M},
    Case{R"({"a": "a\nb"})", R"({"a": {"%regex": "a.b", "%options": "s"}})", M},
    Case{R"({"a": "a\nb"})", R"({"a": {"%regex": "a.b"}})", N},
    Case{R"({"a": "a\nb"})", R"({"a": {"%regex": "^b", "%options": "m"}})", M},
    Case{R"({"a": "a\nb"})", R"({"a": {"%regex": "^b"}})", N},
    Case{R"({"a": "ab"})", R"({"a": {"%regex": "a b # comment", "%options": "x"}})", M},
    Case{R"j({"a": "ab"})j", R"j({"a": {"%regex": "a(?=b)"}})j", M},
    Case{R"j({"a": "ac"})j", R"j({"a": {"%regex": "a(?=b)"}})j", N},
    Case{R"({"a": "x"})", R"({"a": {"%regex": "x", "%options": "u"}})", M},
    Case{R"({"a": "x"})", R"({"a": {"%regex": "x", "%options": "g"}})", U},
    Case{R"({"a": "x"})", R"({"a": {"%options": "i"}})", U},
    Case{R"({"a": "x"})", R"({"a": {"%regex": "x", "%options": 1}})", U},
    Case{R"({"a": "x"})", R"({"a": {"%regex": 1}})", U},
    Case{R"({"a": "x"})", R"({"a": {"%regex": "("}})", U},
    Case{R"({"a": ["y", "zx"]})", R"({"a": {"%regex": "x"}})", M},
    Case{R"({"a": [["x"]]})", R"({"a": {"%regex": "x"}})", N},
    Case{R"({"a": {"$symbol": "x"}})", R"({"a": {"%regex": "x"}})", N},
    Case{R"({"a": {"$regularExpression": {"pattern": "x", "options": ""}}})", R"({"a": {"%regex": "x"}})", N},
    Case{R"({})", R"({"a": {"%regex": "x"}})", N},
    Case{R"({"a": "caf\u00e9"})", R"({"a": {"%regex": "^caf.$"}})", M},
    // The backtracking engine gives up on this subject: no answer either way.
    Case{R"j({"a": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})j", R"j({"a": {"%regex": "^(a+)+(?=b)"}})j", U},
    Case{R"({"a": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})",
         R"j({"a": {"%not": {"$regularExpression": {"pattern": "^(a+)+(?=b)", "options": ""}}}})j", U},
    Case{R"({"a": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!"})",
         R"j({"a": {"%in": [{"$regularExpression": {"pattern": "^(a+)+(?=b)", "options": ""}}]}})j", U},
    Case{R"j({"a": "ab"})j", R"j({"a": {"%regex": "^(a+)+(?=b)"}})j", M}));

// $expr: truthiness of the result; no value is unsupported.
INSTANTIATE_TEST_SUITE_P(Expr, MatcherCases, ::testing::Values(
    Case{R"({"a": 1})", R"({"%expr": false})", N},
    Case{R"({"a": 1})", R"({"%expr": true})", M},
    Case{R"({"a": 1})", R"({"%expr": "$a"})", M},
    Case{R"({"a": 0})", R"({"%expr": "$a"})", N},
    Case{R"({"a": 0.0})", R"({"%expr": "$a"})", N},
    Case{R"({"a": {"$numberDouble": "NaN"}})", R"({"%expr": "$a"})", M},
    Case{R"({"a": 1})", R"({"%expr": "$missing"})", N},
    Case{R"({"a": 1})", R"({"%expr": "$$ROOT"})", M},
    Case{R"({"a": 1})", R"({"%expr": "$$NOW"})", U},
    Case{R"({"a": 1})", R"({"%expr": ""})", M},
    Case{R"({"a": 1})", R"({"%expr": []})", M},
    Case{R"({"a": 1})", R"({"%expr": {"%eq": [1, 1]}})", M},
    Case{R"({"a": 1})", R"({"%expr": {"%eq": ["$a", 2]}})", N},
    Case{R"({"a": 1})", R"({"%expr": {"%nope": 1}})", U},
    Case{R"({"a": 1})", R"({"%expr": {"%eq": [1, 2], "x": 1}})", M},
    Case{R"({"a": 1})", R"({"%expr": [{"%eq": [1, 2]}]})", M},
    Case{R"({"a": 1})", R"({"%expr": [{"%nope": 1}]})", U},
    Case{R"({"a": {"$numberDecimal": "0"}})", R"({"%expr": "$a"})", U},
    Case{R"({"a": 1})", R"({"%expr": {"$numberDecimal": "1"}})", U},
    Case{R"({"a": 1})", R"({"%expr": {"$undefined": true}})", M},
    Case{R"({"a": 1})", R"({"a": 2, "%expr": {"%eq": [1, 1]}})", N}));

// $type.
INSTANTIATE_TEST_SUITE_P(Type, MatcherCases, ::testing::Values(
    Case{R"({"a": 1.5})", R"({"a": {"%type": "number"}})", M},
    Case{R"({"a": 2})", R"({"a": {"%type": "number"}})", M},
    Case{R"({"a": {"$numberLong": "2"}})", R"({"a": {"%type": "number"}})", M},
    Case{R"({"a": {"$numberDecimal": "2"}})", R"({"a": {"%type": "number"}})", M},
    Case{R"({"a": "1"})", R"({"a": {"%type": "number"}})", N},
    Case{R"({"a": "s"})", R"({"a": {"%type": [2, "bool"]}})", M},
    Case{R"({"a": true})", R"({"a": {"%type": [2, "bool"]}})", M},
    Case{R"({"a": [1, "s"]})", R"({"a": {"%type": [2, "bool"]}})", M},
    Case{R"({"a": 1})", R"({"a": {"%type": [2, "bool"]}})", N},
    Case{R"({"a": [[1]]})", R"({"a": {"%type": "int"}})", N},
    Case{R"({"a": [[1]]})", R"({"a": {"%type": "array"}})", M},
    Case{R"({"a": 1})", R"({"a": {"%type": "foo"}})", U},
    Case{R"({"a": 1})", R"({"a": {"%type": 20}})", U},
    Case{R"({"a": 1})", R"({"a": {"%type": 1.5}})", U},
    Case{R"({"a": 1})", R"({"a": {"%type": {"$numberDecimal": "16"}}})", U},
    Case{R"({"a": 1})", R"({"a": {"%type": [16, "nope"]}})", U},
    Case{R"({"a": 1})", R"({"a": {"%type": []}})", N},
    Case{R"({"a": 1})", R"({"a": {"%type": 16.0}})", M},
    Case{R"({"a": {"$numberLong": "1"}})", R"({"a": {"%type": {"$numberLong": "18"}}})", M},
    Case{R"({"a": {"$numberLong": "1"}})", R"({"a": {"%type": "long"}})", M},
    Case{R"({"a": {"$numberDecimal": "1"}})", R"({"a": {"%type": 19}})", M},
    Case{R"({})", R"({"a": {"%type": "null"}})", N},
    Case{R"({"a": null})", R"({"a": {"%type": 10}})", M},
    Case{R"({"a": {"$minKey": 1}})", R"({"a": {"%type": -1}})", M},
    Case{R"({"a": {"$maxKey": 1}})", R"({"a": {"%type": "maxKey"}})", M},
    Case{R"({"a": {"$undefined": true}})", R"({"a": {"%type": "undefined"}})", M},
    Case{R"({"a": {"$timestamp": {"t": 1, "i": 1}}})", R"({"a": {"%type": 17}})", M},
    Case{R"({"a": {"$symbol": "s"}})", R"({"a": {"%type": "string"}})", N}));

// $all, $elemMatch, $size.
INSTANTIATE_TEST_SUITE_P(Arrays, MatcherCases, ::testing::Values(
    Case{R"({"a": [1]})", R"({"a": {"%all": []}})", N},
    Case{R"({"a": [2, 3, 1]})", R"({"a": {"%all": [1, 2]}})", M},
    Case{R"({"a": [true, 2]})", R"({"a": {"%all": [1, 2]}})", M},
    Case{R"({"a": [1]})", R"({"a": {"%all": [1, 2]}})", N},
    Case{R"({"a": 1})", R"({"a": {"%all": [1]}})", M},
    Case{R"({"a": 1})", R"({"a": {"%all": 1}})", U},
    Case{R"({"a": [1]})", R"({"a": {"%all": [{"%elemMatch": {"b": 1}}, 5]}})", U},
    Case{R"({"a": [1]})", R"({"a": {"%all": [{"%gt": 0}]}})", U},
    Case{R"({"a": ["y", "xa"]})", R"({"a": {"%all": [{"$regularExpression": {"pattern": "^x", "options": ""}}]}})", M},
    Case{R"({"a": [[1, 2], 3]})", R"({"a": {"%all": [[1, 2]]}})", M},
    Case{R"({"a": [1, 2]})", R"({"a": {"%all": [[1, 2]]}})", N},
    Case{R"({"a": [{"b": 1}]})", R"({"a": {"%all": [{"%elemMatch": {"b": 1}}]}})", M},
    Case{R"({"a": [{"b": 2}]})", R"({"a": {"%all": [{"%elemMatch": {"b": 1}}]}})", N},
    Case{R"({"a": {"b": 1}})", R"({"a": {"%all": [{"%elemMatch": {"b": 1}}]}})", N},
    Case{R"({"a": [{"b": 1}]})", R"({"a": {"%all": [{"%elemMatch": 1}]}})", N},
    Case{R"({"a": [{"$numberDecimal": "1"}]})", R"({"a": {"%all": [1]}})", U},
    Case{R"({"a": [1, {"$numberDecimal": "1"}]})", R"({"a": {"%all": [1]}})", M},
    Case{R"({"a": [{"b": [1, 3]}, {"b": [2]}]})", R"({"a.b": {"%all": [1, 2]}})", N},
    Case{R"({"a": [{"b": [1, 3]}, {"b": [2, 1]}]})", R"({"a.b": {"%all": [1, 2]}})", M},
    Case{R"({"a": [1, {}]})", R"({"a": {"%elemMatch": {}}})", M},
    Case{R"({"a": [1, 2]})", R"({"a": {"%elemMatch": {}}})", N},
    Case{R"({"a": [0, 2]})", R"({"a": {"%elemMatch": {"%gt": 1, "%lt": 3}}})", M},
    Case{R"({"a": [0, 4]})", R"({"a": {"%elemMatch": {"%gt": 1, "%lt": 3}}})", N},
    Case{R"({"a": 2})", R"({"a": {"%elemMatch": {"%gt": 1, "%lt": 3}}})", N},
    Case{R"({"a": [1]})", R"({"a": {"%elemMatch": 5}})", U},
    Case{R"({"a": [{"b": 1}, {"c": 2}]})", R"({"a": {"%elemMatch": {"b": 1, "c": 2}}})", N},
    Case{R"({"a": [{"b": 1, "c": 2}]})", R"({"a": {"%elemMatch": {"b": 1, "c": 2}}})", M},
    // Inside a sub-filter, $expr sees the element as its root; alone it
    // makes an operator document, where it is no operator.
    Case{R"({"a": [{"b": 0}, {"b": 1}]})", R"({"a": {"%elemMatch": {"b": {"%exists": true}, "%expr": "$b"}}})", M},
    Case{R"({"a": [{"b": 0}]})", R"({"a": {"%elemMatch": {"b": {"%exists": true}, "%expr": "$b"}}})", N},
    Case{R"({"a": [{"b": 1}]})", R"({"a": {"%elemMatch": {"%expr": "$b"}}})", U},
    Case{R"({"a": [{"b": 1}]})", R"({"a": {"%elemMatch": {"b": 1, "%foo": 1}}})", U},
    Case{R"({"a": [[1, 2]]})", R"({"a": {"%elemMatch": {"%size": 2}}})", M},
    Case{R"({"a": []})", R"({"a": {"%size": 0}})", M},
    Case{R"({})", R"({"a": {"%size": 0}})", N},
    Case{R"({"a": [[]]})", R"({"a": {"%size": 0}})", N},
    Case{R"({"a": [1]})", R"({"a": {"%size": -1}})", U},
    Case{R"({"a": [1]})", R"({"a": {"%size": 1.5}})", U},
    Case{R"({"a": [1]})", R"({"a": {"%size": "1"}})", U},
    Case{R"({"a": [1, 2]})", R"({"a": {"%size": 2.0}})", M},
    Case{R"({"a": [{"b": [1]}, {"b": [1, 2]}]})", R"({"a.b": {"%size": 2}})", M}));

// $mod and the bit operators.
INSTANTIATE_TEST_SUITE_P(Numeric, MatcherCases, ::testing::Values(
    Case{R"({"a": 5})", R"({"a": {"%mod": [4, 1]}})", M},
    Case{R"({"a": {"$numberLong": "9"}})", R"({"a": {"%mod": [4, 1]}})", M},
    Case{R"({"a": 5.9})", R"({"a": {"%mod": [4, 1]}})", M},
    Case{R"({"a": -7})", R"({"a": {"%mod": [4, 1]}})", N},
    Case{R"({"a": -7})", R"({"a": {"%mod": [4, -3]}})", M},
    Case{R"({"a": 5})", R"({"a": {"%mod": [4, 1.0]}})", N},
    Case{R"({"a": 5})", R"({"a": {"%mod": [0, 1]}})", U},
    Case{R"({"a": 5})", R"({"a": {"%mod": [0.5, 1]}})", U},
    Case{R"({"a": 5})", R"({"a": {"%mod": [4]}})", U},
    Case{R"({"a": 5})", R"({"a": {"%mod": 4}})", U},
    Case{R"({"a": 5})", R"({"a": {"%mod": [{"$numberDouble": "Infinity"}, 1]}})", U},
    Case{R"({"a": 5})", R"({"a": {"%mod": ["4", 1]}})", U},
    Case{R"({"a": 4})", R"({"a": {"%mod": [2.9, 0]}})", M},
    Case{R"({"a": 3})", R"({"a": {"%mod": [2.9, 0]}})", N},
    Case{R"({"a": {"$numberLong": "-9223372036854775808"}})", R"({"a": {"%mod": [-1, 0]}})", M},
    Case{R"({"a": 5.5})", R"({"a": {"%mod": [-1, 0]}})", M},
    Case{R"({"a": {"$numberDouble": "NaN"}})", R"({"a": {"%mod": [-1, 0]}})", N},
    Case{R"({"a": {"$numberDecimal": "5"}})", R"({"a": {"%mod": [4, 1]}})", U},
    Case{R"({"a": [2, {"$numberDecimal": "5"}]})", R"({"a": {"%mod": [4, 1]}})", U},
    Case{R"({"a": [5, {"$numberDecimal": "5"}]})", R"({"a": {"%mod": [4, 1]}})", M},
    Case{R"({"a": "5"})", R"({"a": {"%mod": [4, 1]}})", N},
    Case{R"({"a": 5})", R"({"a": {"%bitsAllSet": 0}})", M},
    Case{R"({"a": 1.0})", R"({"a": {"%bitsAllSet": 0}})", N},
    Case{R"({"a": 1})", R"({"a": {"%bitsAnySet": [0, 63]}})", M},
    Case{R"({"a": 1})", R"({"a": {"%bitsAllClear": [64]}})", U},
    Case{R"({"a": 1})", R"({"a": {"%bitsAllClear": [-1]}})", U},
    Case{R"({"a": 1})", R"({"a": {"%bitsAllClear": [1.5]}})", U},
    Case{R"({"a": 1})", R"({"a": {"%bitsAnySet": {"$binary": {"base64": "AQ==", "subType": "00"}}}})", U},
    Case{R"({"a": -1})", R"({"a": {"%bitsAnySet": 1}})", U},
    Case{R"({"a": 1})", R"({"a": {"%bitsAnySet": -1}})", U},
    Case{R"({"a": 1})", R"({"a": {"%bitsAnySet": 2.5}})", U},
    Case{R"({"a": 7})", R"({"a": {"%bitsAllSet": 5}})", M},
    Case{R"({"a": 4})", R"({"a": {"%bitsAllSet": 5}})", N},
    Case{R"({"a": 7})", R"({"a": {"%bitsAnyClear": 5}})", N},
    Case{R"({"a": 4})", R"({"a": {"%bitsAnyClear": 5}})", M},
    Case{R"({"a": 5})", R"({"a": {"%bitsAllClear": 2}})", M},
    Case{R"({"a": 5})", R"({"a": {"%bitsAllSet": 1e30}})", N},
    Case{R"({"a": {"$numberLong": "9223372036854775807"}})", R"({"a": {"%bitsAllSet": [0, 62]}})", M},
    Case{R"({"a": [1]})", R"({"a": {"%bitsAnySet": 1}})", N},
    Case{R"({"a": 4})", R"({"a": {"%bitsAnySet": []}})", N},
    Case{R"({"a": 4})", R"({"a": {"%bitsAllClear": []}})", M}));

// Geospatial operators through the dispatch, on decoded and encoded
// documents; $maxDistance needs $near beside it.
INSTANTIATE_TEST_SUITE_P(Geo, MatcherCases, ::testing::Values(
    Case{R"({"a": [0, 0]})", R"({"a": {"%near": [0, 0]}})", M},
    Case{R"({"a": [1, 0]})", R"({"a": {"%near": [0, 0], "%maxDistance": 1}})", M},
    Case{R"({"a": [1, 1]})", R"({"a": {"%near": [0, 0], "%maxDistance": 1}})", N},
    Case{R"({"a": [0.5, 0]})", R"({"a": {"%nearSphere": [0, 0], "%maxDistance": 0.01}})", M},
    Case{R"({"a": [1, 0]})", R"({"a": {"%nearSphere": [0, 0], "%maxDistance": 0.01}})", N},
    Case{R"({"a": [1, 0]})", R"({"a": {"%near": [0, 0], "%minDistance": 2}})", N},
    Case{R"({"a": [0, 0]})", R"({"a": {"%geoWithin": {"%box": [[0, 0], [1, 1]]}}})", N},
    Case{R"({"a": [0.5, 0.5]})", R"({"a": {"%geoWithin": {"%box": [[0, 0], [1, 1]]}}})", M},
    Case{R"({"a": [{"b": [9, 9]}, {"b": [0.5, 0.5]}]})",
         R"({"a.b": {"%geoWithin": {"%box": [[0, 0], [1, 1]]}}})", M},
    Case{R"({"a": {"type": "Point", "coordinates": [0, 2]}})",
         R"({"a": {"%geoIntersects": {"%geometry": {"type": "Polygon",
             "coordinates": [[[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]]]}}}})", M},
    Case{R"({"a": [0, 0]})", R"({"a": {"%geoIntersects": {"%center": [[0, 0], 1]}}})", U},
    Case{R"({"a": [0, 0]})", R"({"a": {"%maxDistance": 1}})", U}));

// $jsonSchema sees the whole document.
INSTANTIATE_TEST_SUITE_P(JsonSchema, MatcherCases, ::testing::Values(
    Case{R"({"a": 1})", R"({"%jsonSchema": {"bsonType": "object", "required": ["a"]}})", M},
    Case{R"({"b": 1})", R"({"%jsonSchema": {"bsonType": "object", "required": ["a"]}})", N},
    Case{R"({"a": "x"})",
         R"({"%jsonSchema": {"properties": {"a": {"type": "string", "maxLength": 0}}}})", N},
    Case{R"({"a": 1})", R"({"%jsonSchema": {"required": ["a", 5]}})", U},
    Case{R"({"a": 1})", R"({"%jsonSchema": true})", N},
    Case{R"({"a": 1})", R"({"b": 2, "%jsonSchema": {"type": 5}})", N}));

}  // namespace
}  // namespace orvandel::core
