// The in-place route against the general one: wherever the route takes a
// document, its bytes, its modified flag, its diff and its `_id` must be what
// applying the update, encoding and diffing give.
#include "core/update/in_place.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "core/update/apply.hpp"
#include "core/update/diff.hpp"
#include "notation.hpp"

namespace orvandel::core::test {
namespace {

// Compares InPlaceUpdate, which patches encoded bytes, with the general route of DocumentUpdateFn,
// encode_document and diff_documents. The route can decline at two points: plan judges the update
// alone, and apply then judges one stored document. A seeded Generator supplies pairs of document
// and update for the broad comparison, which counts only the pairs that pass both points. The
// tests after it fix by hand what plan refuses, what apply refuses, and how equal values with
// different bits are reported.
Bytes encoded(const Document& d) {
  auto bytes = encode_document(d);
  // ASSERT_TRUE cannot be used in a function that returns a value, so a failure is recorded here
  // and the caller goes on with empty bytes.
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

// The text must denote a document, since the result of as_document is dereferenced without a
// check.
Document doc_of(std::string_view notation) { return *val(notation).as_document(); }

// All draws share one engine, so the sequence depends on the seed and on the order of calls.
// Adding or moving a single draw changes every document and update generated after it.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because the distribution needs its lower bound not to
  // exceed its upper one.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Values near the edges of their types, and values of other types that
  // equal them, so that updates meet overflow, widening and equal values.
  Value scalar() {
    constexpr auto kMax32 = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMax64 = std::numeric_limits<std::int64_t>::max();
    // The small numbers come as Int32, Int64 and Double, so equal values of different types meet
    // often. Case 13 falls to the default.
    switch (pick(14)) {
      case 0: return Value(static_cast<std::int32_t>(pick(3) - 1));
      case 1: return Value(chance(50) ? kMax32 : -kMax32 - 1);
      case 2: return Value(static_cast<std::int64_t>(pick(3) - 1));
      case 3: return Value(chance(50) ? kMax64 : -kMax64 - 1);
      case 4: return Value(static_cast<double>(pick(3) - 1));
      case 5: return Value(chance(50) ? -0.0 : 0.5);
      // One draw in five here is NaN. A NaN anywhere in a stored document makes apply decline it,
      // so a larger share would leave fewer pairs to compare.
      case 6: return Value(chance(20) ? std::nan("") : std::numeric_limits<double>::infinity());
      case 7: return Value(chance(50));
      case 8: return Value(DateTime{pick(3)});
      case 9: {
        ObjectId id;
        id.bytes[11] = static_cast<std::uint8_t>(pick(3));
        return Value(id);
      }
      case 10: return Value(std::string(1, static_cast<char>('a' + pick(3))));
      case 11: return Value(Null{});
      case 12: return Value(*Decimal128::from_string("1"));
      default: return Value(static_cast<std::int32_t>(pick(3)));
    }
  }

  std::string name() {
    static const char* kNames[] = {"a", "b", "c", "d", "e"};
    return kNames[pick(5)];
  }

  // Each level passes on depth - 1 and depth 0 yields a scalar, so the recursion ends; value(2)
  // puts at most two containers around a scalar. Containers get up to two entries and may be
  // empty.
  Value value(int depth) {
    if (depth <= 0 || chance(75)) return scalar();
    if (chance(50)) {
      Document d;
      for (int n = pick(3); n > 0; --n) d.insert(name(), value(depth - 1));
      return Value(std::move(d));
    }
    Array a;
    for (int n = pick(3); n > 0; --n) a.push_back(value(depth - 1));
    return Value(std::move(a));
  }

  Document document(int id) {
    Document d;
    d.append("_id", Value(static_cast<std::int32_t>(id)));
    for (int n = pick(6); n > 0; --n) d.insert(name(), value(2));
    // In about one document in twenty the last field trades places with _id, which the route must
    // then decline. With _id alone the swap changes nothing.
    if (chance(5)) std::swap(d.at(0), d.at(d.size() - 1));
    return d;
  }

  // Mostly fields the document has, set to values of their type or
  // incremented, so that the route is often taken.
  Document update(const Document& d) {
    static const char* kOps[] = {"$set", "$inc", "$set", "$inc", "$mul"};
    Document u;
    for (int n = 1 + pick(2); n > 0; --n) {
      Document operand;
      for (int k = 1 + pick(2); k > 0; --k) {
        // The range for pick is never empty, since document always puts in an _id.
        const Field& existing = d.at(static_cast<std::size_t>(pick(static_cast<int>(d.size()))));
        // _id is never reused as a target, because plan refuses any update that names it; a random
        // name is taken instead.
        const bool reuse = existing.name != "_id" && chance(70);
        Value arg = scalar();
        // Redraws up to eight times for a matching type and then keeps the last draw, matching or
        // not. For a field holding a document or array no scalar can match, so such pairs also
        // test that the route declines.
        for (int tries = 0; reuse && tries < 8 && arg.type() != existing.value.type(); ++tries) {
          arg = scalar();
        }
        operand.insert(reuse ? existing.name : name(), std::move(arg));
      }
      // $mul comes up about once in five, and plan refuses it, so the random updates also include
      // some the route must not take.
      u.insert(kOps[pick(5)], Value(std::move(operand)));
    }
    return u;
  }

 private:
  std::mt19937 rng_;
};

TEST(InPlaceUpdate, AgreesWithTheGeneralRoute) {
  Generator gen(20261217);
  int taken = 0;
  int modified = 0;
  for (int i = 0; i < 40000; ++i) {
    const Document old_doc = gen.document(i);
    const Document update = gen.update(old_doc);
    const auto plan = InPlaceUpdate::plan(update);
    if (!plan) continue;
    const Bytes stored = encoded(old_doc);
    const auto patch = plan->apply(stored);
    // Declining is no failure here: the route may leave any pair to the general one, and only what
    // it accepts has to agree.
    if (!patch) continue;
    ++taken;
    const auto new_doc = DocumentUpdateFn(update, Document{})(old_doc, false);
    // The route must not accept an update that the general engine refuses.
    ASSERT_TRUE(new_doc.has_value()) << debug_text(old_doc) << " " << debug_text(update);
    const std::string context = debug_text(old_doc) + " with " + debug_text(update);
    // The flag follows ==, not identity, so turning -0.0 into 0.0 counts as unmodified. The byte
    // comparison below still catches a wrong sign bit.
    ASSERT_EQ(patch->modified, !(*new_doc == old_doc)) << context;
    modified += patch->modified ? 1 : 0;
    ASSERT_EQ(patch->document, encoded(*new_doc)) << context;
    ASSERT_EQ(patch->id, *old_doc.get("_id")) << context;
    if (!patch->modified) continue;
    const auto diff = diff_documents(old_doc, *new_doc);
    ASSERT_TRUE(diff.has_value()) << context;
    ASSERT_TRUE(identical(patch->description, *diff))
        << context << "\nroute " << debug_text(patch->description) << "\ndiff "
        << debug_text(*diff);
  }
  // The route is taken often enough, and mostly changes something, for the
  // comparison to mean something.
  EXPECT_GT(taken, 2000) << modified;
  EXPECT_GT(modified, taken / 2);
}

// Updates the route never plans: anything but $inc and $set of distinct
// plain top-level names with values of fixed width.
TEST(InPlaceUpdate, PlansOnlyItsOwnForm) {
  // The last two rows name a field under both operators; in the final one only b repeats, so a
  // check of the first names alone would miss it.
  const char* kRefused[] = {
      "{}",
      "{$set: {}}",
      "{$inc: {a: 1}, $unset: {b: 1}}",
      "{$mul: {a: 2}}",
      "{$set: {'a.b': 1}}",
      "{$set: {_id: 1}}",
      "{$set: {'$a': 1}}",
      "{$set: {'': 1}}",
      "{$set: {'12': 1}}",
      "{$set: {a: 'text'}}",
      "{$set: {a: null}}",
      "{$set: {a: {b: 1}}}",
      "{$set: {a: [1]}}",
      "{$set: {a: dec('1')}}",
      "{$inc: {a: true}}",
      "{$inc: {a: dec('1')}}",
      "{$inc: {a: 1}, $set: {a: 2}}",
      "{$inc: {a: 1, b: 1}, $set: {b: 2}}",
  };
  for (const char* text : kRefused) {
    EXPECT_FALSE(InPlaceUpdate::plan(doc_of(text)).has_value()) << text;
  }
  const auto plan = InPlaceUpdate::plan(doc_of("{$inc: {a: 1, b: 2.5}, $set: {c: true}}"));
  ASSERT_TRUE(plan.has_value());
  // The names follow the order of the operators and of the fields within each.
  EXPECT_EQ(plan->fields(), (std::vector<std::string>{"a", "b", "c"}));
}

// Stored documents the route leaves to the general one, under an update it
// plans.
TEST(InPlaceUpdate, RefusesDocumentsItCannotPatchExactly) {
  struct Case {
    const char* what;
    Bytes stored;
    const char* update;
  };
  Document repeated = doc_of("{_id: 1, a: 1}");
  repeated.append("a", Value(std::int32_t{2}));
  Bytes array_keys = encoded(doc_of("{_id: 1, a: 1, b: [5]}"));
  // Counting from the end: the document's terminator, the array's terminator, four bytes of Int32,
  // the key's zero byte, and then the key itself at size - 8.
  array_keys[array_keys.size() - 8] = '7';  // the element key "0" becomes "7"
  ASSERT_FALSE(decodes_exactly(array_keys));
  const Bytes plain = encoded(doc_of("{_id: 1, a: 1}"));
  Bytes bad_string = encoded(doc_of("{_id: 1, a: 1, s: 'z'}"));
  // Behind the 'z' stand only the string's zero byte and the document's terminator, so it sits at
  // size - 3. The byte 0xff occurs in no valid UTF-8 text.
  bad_string[bad_string.size() - 3] = '\xff';  // not UTF-8
  // The widening rows fail because the result needs eight bytes where the stored Int32 has four: 1
  // + 0.5 is a Double, 1 + 1L an Int64, and 2147483647 + 1 overflows into Int64.
  const Case cases[] = {
      {"a repeated name", encoded(repeated), "{$inc: {a: 1}}"},
      {"array keys out of order", array_keys, "{$inc: {a: 1}}"},
      {"_id not first", encoded(doc_of("{a: 1, _id: 1}")), "{$inc: {a: 1}}"},
      {"no _id", encoded(doc_of("{a: 1}")), "{$inc: {a: 1}}"},
      {"a missing field", plain, "{$inc: {b: 1}}"},
      {"a nested field of the name", encoded(doc_of("{_id: 1, b: {a: 1}}")), "{$inc: {a: 1}}"},
      {"Int32 overflow widens", encoded(doc_of("{_id: 1, a: 2147483647}")), "{$inc: {a: 1}}"},
      {"a double increment widens", plain, "{$inc: {a: 0.5}}"},
      {"Int64 increment widens", plain, "{$inc: {a: 1L}}"},
      {"a set of another type", plain, "{$set: {a: 1L}}"},
      {"an increment of a string", encoded(doc_of("{_id: 1, a: 'x'}")), "{$inc: {a: 1}}"},
      {"a NaN elsewhere", encoded(doc_of("{_id: 1, a: 1, b: [1, {c: nan}]}")), "{$inc: {a: 1}}"},
      {"a NaN in the field", encoded(doc_of("{_id: 1, a: nan}")), "{$set: {a: 1.0}}"},
      {"trailing bytes", plain + "xyz", "{$inc: {a: 1}}"},
      {"damaged bytes", plain.substr(0, plain.size() - 1), "{$inc: {a: 1}}"},
      {"a bad string inside", bad_string, "{$inc: {a: 1}}"},
  };
  for (const Case& c : cases) {
    const auto plan = InPlaceUpdate::plan(doc_of(c.update));
    // The plan must succeed, or the refusal checked next would say nothing about apply.
    ASSERT_TRUE(plan.has_value()) << c.what;
    EXPECT_FALSE(plan->apply(c.stored).has_value()) << c.what;
  }
}

// The edges where equal and identical part: a change to an equal value of
// other bits is written but is no modification.
TEST(InPlaceUpdate, EqualButNotIdenticalValues) {
  const auto plan = InPlaceUpdate::plan(doc_of("{$set: {a: 0.0}}"));
  ASSERT_TRUE(plan.has_value());
  const Bytes stored = encoded(doc_of("{_id: 1, a: -0.0}"));
  const auto patch = plan->apply(stored);
  ASSERT_TRUE(patch.has_value());
  EXPECT_FALSE(patch->modified);
  EXPECT_EQ(patch->document, encoded(doc_of("{_id: 1, a: 0.0}")));

  // Adding 0 leaves a at 5, so only b, going from 1 to 2, is listed in updatedFields, and that one
  // change is enough to set modified. The two empty arrays are still part of the description.
  const auto inc = InPlaceUpdate::plan(doc_of("{$inc: {a: 0, b: 1}}"));
  ASSERT_TRUE(inc.has_value());
  const auto both = inc->apply(encoded(doc_of("{_id: 1, a: 5, b: 1, c: 'x'}")));
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->modified);
  EXPECT_TRUE(identical(both->description,
                        doc_of("{updatedFields: {b: 2}, removedFields: [], truncatedArrays: []}")))
      << debug_text(both->description);
}

}  // namespace
}  // namespace orvandel::core::test
