// Expansion of positional paths into concrete paths.
#include <gtest/gtest.h>

#include "core/update/positional.hpp"
#include "notation.hpp"

namespace orvandel::core::test {
namespace {

// Checks how positional paths are expanded, and how two helpers classify paths. Each row holds a
// document, a path and the matched positions as text. The parameterised body parses both
// documents, expands the path and flattens the result to one string, so that a refusal, an empty
// expansion and a list of paths all compare in the same way. The later tests call the path helpers
// directly.
struct ExpandCase {
  const char* document;
  const char* path;
  // Maps an array's path to the position that `$` stands for: {arr: 1L} turns arr.$.x into
  // arr.1.x. The rows show 1L, 1 and true all read as position 1, while the double 1.0 is refused.
  const char* matches;
  // The concrete paths joined by " ", or "unsupported".
  const char* expect;
};

// GoogleTest prints a failing parameter through this operator.
std::ostream& operator<<(std::ostream& os, const ExpandCase& c) {
  return os << c.path << " on " << c.document << " with " << c.matches;
}

class ExpandPositional : public ::testing::TestWithParam<ExpandCase> {};

TEST_P(ExpandPositional, GivesTheConcretePaths) {
  const ExpandCase& c = GetParam();
  const auto paths = expand_positional_path(doc(c.document), c.path, doc(c.matches));
  // Stays in place only when there is no result. An empty list clears it to "", so "nothing to
  // update" and "refused" remain distinct outcomes.
  std::string got = "unsupported";
  if (paths) {
    got.clear();
    for (const std::string& p : *paths) got += (got.empty() ? "" : " ") + p;
  }
  EXPECT_EQ(got, c.expect);
}

// A last field may be absent (arr.0.y), but a missing step before it drops the path (y.z gives
// ""). A `$` position must lie inside the array: with two elements, 2L and -1L are refused.
// `$[elem]` is refused only where an array is there to expand.
INSTANTIATE_TEST_SUITE_P(
    Paths, ExpandPositional,
    ::testing::Values(
        ExpandCase{"{}", "a.b", "{}", "a.b"},
        ExpandCase{"{a: 5}", "a.$x.$[", "{}", "a.$x.$["},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$[].x", "{}", "arr.0.x arr.1.x"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$[].y", "{}", "arr.0.y arr.1.y"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$[].y.z", "{}", ""},
        ExpandCase{"{}", "arr.$[]", "{}", ""},
        ExpandCase{"{arr: 'x'}", "arr.$[]", "{}", ""},
        ExpandCase{"{arr: []}", "arr.$[]", "{}", ""},
        ExpandCase{"{arr: [1]}", "arr.$[elem]", "{}", "unsupported"},
        ExpandCase{"{}", "arr.$[elem]", "{}", ""},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$.x", "{arr: 1L}", "arr.1.x"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$.x", "{arr: 1}", "arr.1.x"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$", "{arr: true}", "arr.1"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$.x", "{}", "unsupported"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$.x", "{arr: 2L}", "unsupported"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$.x", "{arr: -1L}", "unsupported"},
        ExpandCase{"{arr: [{x: 1}, {x: 2}]}", "arr.$.x", "{arr: 1.0}", "unsupported"},
        ExpandCase{"{arr: 5}", "arr.$.x", "{}", ""},
        ExpandCase{"{arr: [[1, 2], {a: 1}]}", "arr.$[].5", "{}", "arr.1.5"},
        ExpandCase{"{a: {arr: [1]}}", "a.arr.$", "{arr: 0L}", "unsupported"},
        ExpandCase{"{arr: [[1]]}", "arr.$[].$", "{arr: 0L}", "unsupported"},
        ExpandCase{"{arr: [[1, 2], [3]]}", "arr.$[].$[]", "{}",
                   "arr.0.0 arr.0.1 arr.1.0"},
        ExpandCase{"{arr: [{b: [1, 2]}, {b: [3]}]}", "arr.$[].b.$[]", "{}",
                   "arr.0.b.0 arr.0.b.1 arr.1.b.0"},
        // A plain segment on an array keeps its spelling.
        ExpandCase{"{arr: [[5, 6]]}", "arr.0.$[]", "{}", "arr.0.0 arr.0.1"},
        ExpandCase{"{arr: [[5, 6]]}", "arr.00.$[]", "{}", "arr.00.0 arr.00.1"},
        ExpandCase{"{arr: [[5]]}", "arr.1.$[]", "{}", ""},
        ExpandCase{"{arr: [[5]]}", "arr.x.$[]", "{}", ""},
        ExpandCase{"{arr: [[5]]}", "arr.99999999999999999999.$[]", "{}", ""}));

TEST(PositionalSegments, Recognised) {
  // A positional segment is a whole segment: `$`, or `$[` closed by `]`, at any place in the path.
  for (const char* p : {"a.$", "a.$[]", "a.$[x]", "$.a", "a.$[].b"}) {
    EXPECT_TRUE(path_has_positional(p)) << p;
  }
  for (const char* p : {"a.$x", "a.$[", "a.b", "a.[]", "$a"}) {
    EXPECT_FALSE(path_has_positional(p)) << p;
  }
}

TEST(PositionalSegments, CrossesArrayIndex) {
  // The answer depends on the document, not only on the spelling: a number counts only where the
  // path has reached an array.
  const Document d = doc("{a: {b: [1]}, c: [{d: 1}]}");
  EXPECT_TRUE(path_crosses_array_index(d, "a.b.0"));
  EXPECT_TRUE(path_crosses_array_index(d, "c.0.d"));
  EXPECT_FALSE(path_crosses_array_index(d, "a.b.x"));
  EXPECT_FALSE(path_crosses_array_index(d, "a.c.0"));
  // Ending at the array itself is not crossing it.
  EXPECT_FALSE(path_crosses_array_index(d, "a.b"));
  EXPECT_FALSE(path_crosses_array_index(d, "x.0"));
}

}  // namespace
}  // namespace orvandel::core::test
