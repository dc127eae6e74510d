// The document diff: what it records, and applying it.
#include <gtest/gtest.h>

#include <string>

#include "core/bson/text.hpp"
#include "core/update/diff.hpp"
#include "notation.hpp"

namespace orvandel::core::test {
namespace {

// One pair of documents in the test notation, with the description their diff should give.
struct DiffCase {
  const char* old_doc;
  const char* new_doc;
  // The description, or "none".
  const char* expect;
};

// GoogleTest prints the parameter of a failing case through this operator. It finds it by
// argument-dependent lookup, so it must stay in the namespace of DiffCase.
std::ostream& operator<<(std::ostream& os, const DiffCase& c) {
  return os << c.old_doc << " -> " << c.new_doc;
}

class DiffDocuments : public ::testing::TestWithParam<DiffCase> {};

// Checks the description itself and then that replaying it on the old document gives the new one,
// so a case fails if the recorded form is right but cannot be replayed.
TEST_P(DiffDocuments, RecordsTheChangeAndReplaysIt) {
  const DiffCase& c = GetParam();
  const Document old_doc = doc(c.old_doc);
  const Document new_doc = doc(c.new_doc);
  const auto diff = diff_documents(old_doc, new_doc);
  // The string_view makes this a comparison of text; two plain char pointers would be compared by
  // address.
  if (std::string_view(c.expect) == "none") {
    EXPECT_FALSE(diff.has_value());
    return;
  }
  // Fatal, because the lines below dereference the diff.
  ASSERT_TRUE(diff.has_value());
  // The expected text is parsed and printed again, so its spacing and quoting need not match the
  // output of debug_text.
  EXPECT_EQ(debug_text(*diff), debug_text(doc(c.expect)));
  const auto replayed = apply_update_description(old_doc, *diff);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_TRUE(identical(*replayed, new_doc)) << debug_text(*replayed);
}

// The compiler joins neighbouring string literals, so this must remain a bare literal that fits
// between the pieces of a description.
#define EMPTY_LISTS "removedFields: [], truncatedArrays: []"

// Equal documents give a description with empty parts, not a missing one. A grown array is
// recorded whole, while a shrunken one gets its changed elements and a new size: [1, 2, 3] to [1,
// 9] sets arr.1 and cuts to 2. An inner array is cut before the one around it. A numeric field
// name in a document adds disambiguatedPaths, where array indexes are numbers and field names
// strings, as in ['arr', 0, '5']. Plain indexes such as arr.0.x need no such entry.
INSTANTIATE_TEST_SUITE_P(
    Changes, DiffDocuments,
    ::testing::Values(
        DiffCase{"{a: 1, b: {c: 1}}", "{a: 1, b: {c: 1}}", "{updatedFields: {}, " EMPTY_LISTS "}"},
        DiffCase{"{a: 1, b: {c: 1, d: 2}}", "{b: {c: 5}, e: 1}",
                 "{updatedFields: {b.c: 5, e: 1}, removedFields: ['a', 'b.d'], "
                 "truncatedArrays: []}"},
        DiffCase{"{arr: [1, 2, 3]}", "{arr: [1, 9]}",
                 "{updatedFields: {arr.1: 9}, removedFields: [], "
                 "truncatedArrays: [{field: 'arr', newSize: 2}]}"},
        DiffCase{"{arr: [1, 2]}", "{arr: [1, 2, 3]}",
                 "{updatedFields: {arr: [1, 2, 3]}, " EMPTY_LISTS "}"},
        DiffCase{"{arr: [{x: 1}]}", "{arr: [{x: 2}]}",
                 "{updatedFields: {arr.0.x: 2}, " EMPTY_LISTS "}"},
        DiffCase{"{a: 'x'}", "{a: ['x']}", "{updatedFields: {a: ['x']}, " EMPTY_LISTS "}"},
        DiffCase{"{o: {5: 1}}", "{o: {5: 2}}",
                 "{updatedFields: {o.5: 2}, " EMPTY_LISTS ", "
                 "disambiguatedPaths: {o.5: ['o', '5']}}"},
        DiffCase{"{arr: [{5: 1}]}", "{arr: [{5: 2}]}",
                 "{updatedFields: {arr.0.5: 2}, " EMPTY_LISTS ", "
                 "disambiguatedPaths: {arr.0.5: ['arr', 0, '5']}}"},
        DiffCase{"{z: 1, y: 2}", "{z: 1}",
                 "{updatedFields: {}, removedFields: ['y'], truncatedArrays: []}"},
        // Kept and removed fields in byte order of their names.
        DiffCase{"{b: 1, a: 1, B: 1}", "{b: 2, a: 2}",
                 "{updatedFields: {a: 2, b: 2}, removedFields: ['B'], truncatedArrays: []}"},
        DiffCase{"{arr: [[1, 2], 3]}", "{arr: [[1]]}",
                 "{updatedFields: {}, removedFields: [], "
                 "truncatedArrays: [{field: 'arr.0', newSize: 1}, {field: 'arr', newSize: 1}]}"},
        DiffCase{"{a: {b: 1}}", "{a: [1]}", "{updatedFields: {a: [1]}, " EMPTY_LISTS "}"}));

// A change of type between equal values is a change: replaying the diff must
// give the new document exactly.
INSTANTIATE_TEST_SUITE_P(
    TypeChanges, DiffDocuments,
    ::testing::Values(
        DiffCase{"{a: 1}", "{a: 1.0}", "{updatedFields: {a: 1.0}, " EMPTY_LISTS "}"},
        DiffCase{"{a: true}", "{a: 1}", "{updatedFields: {a: 1}, " EMPTY_LISTS "}"},
        DiffCase{"{a: 1}", "{a: 1L}", "{updatedFields: {a: 1L}, " EMPTY_LISTS "}"},
        DiffCase{"{a: 0.0}", "{a: -0.0}", "{updatedFields: {a: -0.0}, " EMPTY_LISTS "}"},
        DiffCase{"{a: [1, 2]}", "{a: [1, 2L]}", "{updatedFields: {a.1: 2L}, " EMPTY_LISTS "}"},
        // Decimal128 values are compared by their bytes: a change is
        // recorded, an unchanged one is not, and neither prevents a diff.
        DiffCase{"{a: dec('1.0'), b: 1}", "{a: dec('1.00'), b: 2}",
                 "{updatedFields: {a: dec('1.00'), b: 2}, " EMPTY_LISTS "}"},
        DiffCase{"{a: dec('1.0'), b: 1}", "{a: dec('1.0'), b: 2}",
                 "{updatedFields: {b: 2}, " EMPTY_LISTS "}"}));

// Field order is part of the bytes: new fields go in the new document's
// order, and a document whose order changed is recorded whole.
INSTANTIATE_TEST_SUITE_P(
    FieldOrder, DiffDocuments,
    ::testing::Values(
        DiffCase{"{}", "{b: 1, a: 2}", "{updatedFields: {b: 1, a: 2}, " EMPTY_LISTS "}"},
        DiffCase{"{x: 0, o: {m: 1}}", "{x: 0, o: {m: 1, z: 1, b: 2}}",
                 "{updatedFields: {o.z: 1, o.b: 2}, " EMPTY_LISTS "}"},
        DiffCase{"{o: {a: 1, b: 2}}", "{o: {b: 2, a: 1}}",
                 "{updatedFields: {o: {b: 2, a: 1}}, " EMPTY_LISTS "}"},
        DiffCase{"{o: {a: 1, b: 2}}", "{o: {b: 2, c: 1, a: 1}}",
                 "{updatedFields: {o: {b: 2, c: 1, a: 1}}, " EMPTY_LISTS "}"},
        DiffCase{"{arr: [{a: 1, b: 1}]}", "{arr: [{b: 1, a: 1}]}",
                 "{updatedFields: {arr.0: {b: 1, a: 1}}, " EMPTY_LISTS "}"},
        // A removed field in between does not disturb the order.
        DiffCase{"{o: {a: 1, x: 0, b: 2}}", "{o: {a: 1, b: 2, c: 3}}",
                 "{updatedFields: {o.c: 3}, removedFields: ['o.x'], truncatedArrays: []}"},
        // At the top level nothing can reorder fields: no diff.
        DiffCase{"{a: 1, b: 2}", "{b: 2, a: 1}", "none"},
        DiffCase{"{a: 1, b: 2}", "{b: 2, c: 0, a: 1}", "none"}));

// Names a dotted path cannot address.
INSTANTIATE_TEST_SUITE_P(
    Names, DiffDocuments,
    ::testing::Values(
        DiffCase{"{o: {'a.b': 1}}", "{o: {'a.b': 2}}",
                 "{updatedFields: {o: {'a.b': 2}}, " EMPTY_LISTS "}"},
        DiffCase{"{o: {'a.b': 1, c: 1}}", "{o: {'a.b': 1, c: 2}}",
                 "{updatedFields: {o.c: 2}, " EMPTY_LISTS "}"},
        DiffCase{"{o: {'': 1}}", "{o: {}}", "{updatedFields: {o: {}}, " EMPTY_LISTS "}"},
        DiffCase{"{'a.b': 1, c: 1}", "{'a.b': 1, c: 2}",
                 "{updatedFields: {c: 2}, " EMPTY_LISTS "}"},
        DiffCase{"{'a.b': 1}", "{'a.b': 2}", "none"},
        DiffCase{"{}", "{'a.b': 2}", "none"},
        DiffCase{"{'': 1}", "{}", "none"}));

TEST(DiffDocumentsTest, LongArraysShrinkingPastTheSetLimitAreRecordedWhole) {
  // One element longer than the new array, so the change is a shrink and would otherwise be
  // described as a truncation with single sets.
  Array old_arr(100003, Value(1));
  Array new_arr(100002, Value(1));
  // Index 100001 is the last of the new array. A single set would need the path a.100001, an index
  // the Replay cases below show being refused on an empty array.
  new_arr[100001] = Value(2);
  Document old_doc{{"a", Value(old_arr)}};
  Document new_doc{{"a", Value(new_arr)}};
  const auto diff = diff_documents(old_doc, new_doc);
  ASSERT_TRUE(diff.has_value());
  // The name must be "a" itself, which means the whole array was recorded and not a path into it.
  EXPECT_TRUE(diff->get("updatedFields")->get<Document>().contains("a"));
  const auto replayed = apply_update_description(old_doc, *diff);
  ASSERT_TRUE(replayed.has_value());
  EXPECT_TRUE(identical(*replayed, new_doc));
}

// Runs the same change at several widths and expects the same description from each, whatever the
// order the fields were given in.
TEST(DiffDocumentsTest, WideDocumentsListRemovalsInByteOrderOfNames) {
  // Names given in descending order, on both sides of the width where the
  // fields' index changes how it sorts.
  for (int width : {5, 32, 33, 60}) {
    Document old_doc;
    // Starting at 100 keeps all names at three digits, so byte order and number order agree;
    // without it "f10" would sort before "f2". Width 5 gives f104 down to f100.
    for (int i = width - 1; i >= 0; --i) old_doc.append("f" + std::to_string(100 + i), Value(i));
    Document new_doc;
    for (const Field& f : old_doc) {
      // Both names must exist for the expected removals to hold, so no width may be below 4.
      if (f.name == "f101" || f.name == "f103") continue;
      // Only f102 gets a new value; the other kept fields are copied and must not appear in the
      // description.
      new_doc.append(f.name, f.name == "f102" ? Value(-1) : f.value);
    }
    const auto diff = diff_documents(old_doc, new_doc);
    ASSERT_TRUE(diff.has_value()) << width;
    EXPECT_EQ(debug_text(*diff),
              debug_text(doc("{updatedFields: {f102: -1}, removedFields: ['f101', 'f103'], "
                             "truncatedArrays: []}")))
        << width;
    const auto replayed = apply_update_description(old_doc, *diff);
    ASSERT_TRUE(replayed.has_value());
    // The description lists names in ascending order, yet the replayed document must still have
    // its fields in descending order.
    EXPECT_TRUE(identical(*replayed, new_doc)) << width;
  }
}

// One replay of a handwritten description, which, unlike the output of diff_documents, may be
// incomplete or hold values of the wrong type.
struct ApplyCase {
  const char* document;
  const char* description;
  const char* expect;  // or "none"
};

std::ostream& operator<<(std::ostream& os, const ApplyCase& c) {
  return os << c.description << " on " << c.document;
}

// A separate suite because the parameter type differs from that of DiffDocuments.
class ApplyDescription : public ::testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyDescription, GivesTheExpectedDocument) {
  const ApplyCase& c = GetParam();
  const auto got = apply_update_description(doc(c.document), doc(c.description));
  // A replay without a result becomes the word "none", so refusals and documents are compared in
  // one place.
  EXPECT_EQ(got ? debug_text(*got) : "none",
            std::string_view(c.expect) == "none" ? "none" : debug_text(doc(c.expect)));
}

// Missing parents are created, and removing an array element leaves null in its place so that
// later indexes stay valid. Parts of the wrong type are skipped without ending the replay, as are
// truncations with a negative size, a Double size or no field name; a size equal to the length
// changes nothing. In the combined case the sets give a: [1, 2, 9], b: 2 and c: 3, then b is
// removed, and a is cut to [1] last.
INSTANTIATE_TEST_SUITE_P(
    Replay, ApplyDescription,
    ::testing::Values(
        ApplyCase{"{}", "{updatedFields: {x.y: 1}}", "{x: {y: 1}}"},
        ApplyCase{"{}", "{updatedFields: {a: 2, b: 1}}", "{a: 2, b: 1}"},
        ApplyCase{"{arr: [1, 2, 3]}", "{removedFields: ['arr.1']}", "{arr: [1, null, 3]}"},
        ApplyCase{"{a: 1}", "{updatedFields: 5, removedFields: 'a'}", "{a: 1}"},
        ApplyCase{"{a: 1}", "{removedFields: [5, 'a']}", "{}"},
        ApplyCase{"{a: [1, 2, 3]}", "{truncatedArrays: [{field: 'a', newSize: 1}]}", "{a: [1]}"},
        ApplyCase{"{a: [1, 2, 3]}", "{truncatedArrays: [{field: 'a', newSize: 1L}]}", "{a: [1]}"},
        ApplyCase{"{a: [1, 2, 3]}", "{truncatedArrays: [{field: 'a', newSize: 3}]}",
                  "{a: [1, 2, 3]}"},
        ApplyCase{"{a: [1, 2, 3]}", "{truncatedArrays: [{field: 'a', newSize: -1}]}",
                  "{a: [1, 2, 3]}"},
        ApplyCase{"{a: [1, 2, 3]}", "{truncatedArrays: [{field: 'a', newSize: 1.0}]}",
                  "{a: [1, 2, 3]}"},
        ApplyCase{"{a: 5}", "{truncatedArrays: [{field: 'a', newSize: 0}, 7, {newSize: 0}]}",
                  "{a: 5}"},
        ApplyCase{"{a: [1, 2]}", "{truncatedArrays: [{field: 'a', newSize: 0}]}", "{a: []}"},
        // Sets first, then removals, then truncations.
        ApplyCase{"{a: [1, 2, 3], b: 1}",
                  "{truncatedArrays: [{field: 'a', newSize: 1}], removedFields: ['b'], "
                  "updatedFields: {a.2: 9, b: 2, c: 3}}",
                  "{a: [1], c: 3}"},
        // A blocked write is passed over; a refused one ends the replay.
        ApplyCase{"{a: 5}", "{updatedFields: {a.b: 1, c: 2}}", "{a: 5, c: 2}"},
        ApplyCase{"{a: []}", "{updatedFields: {a.100001: 1}}", "none"}));

}  // namespace
}  // namespace orvandel::core::test
