// Randomised round trip: for generated documents and changes, replaying the
// diff of old and new on the old document gives the new one byte for byte.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "core/update/apply.hpp"
#include "core/update/diff.hpp"

namespace orvandel::core::test {
namespace {

// Makes random documents, updates and changed copies. All draws come from one engine, so the seed
// and the order of calls together fix the data: adding or moving a draw changes everything
// generated after it. The standard does not fix the algorithm of uniform_int_distribution, so
// another standard library may give other documents for the same seed.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, since the distribution needs a range that is not
  // empty; callers add 1 or test for emptiness first.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool chance(int percent) { return pick(100) < percent; }

  // Few names and small numbers, so that updates meet existing fields and
  // equal values of different types.
  std::string name() {
    // The digit names are valid both as field names and as array indexes, which makes paths such
    // as "a.0" depend on what they meet.
    static const char* kNames[] = {"a", "b", "c", "d", "0", "1", "5", "x"};
    // About two names in a hundred are ones a dotted path cannot address: one holding a dot, or
    // the empty one.
    if (chance(2)) return chance(50) ? "p.q" : "";
    return kNames[pick(8)];
  }

  // The first three cases draw 0, 1 or 2 as Int32, Int64 and Double, so equal values of different
  // types are common. Cases 8 and 9 fall to the default, giving Int32 three chances in ten.
  Value scalar() {
    switch (pick(10)) {
      case 0: return Value(static_cast<std::int32_t>(pick(3)));
      case 1: return Value(static_cast<std::int64_t>(pick(3)));
      case 2: return Value(static_cast<double>(pick(3)));
      case 3: return Value(chance(50) ? -0.0 : 0.5);
      case 4: return Value(chance(50));
      case 5: return Value(Null{});
      // Both texts are the same number with different digits, hence different bytes.
      case 6: return Value(*Decimal128::from_string(chance(50) ? "1.0" : "1.00"));
      case 7: return Value(std::string(1, static_cast<char>('a' + pick(3))));
      default: return Value(static_cast<std::int32_t>(pick(3)));
    }
  }

  Value value(int depth) {
    // Depth falls by one with each nested document or array, and at 0 only scalars are made, so
    // the recursion ends.
    if (depth <= 0 || chance(55)) return scalar();
    if (chance(50)) return Value(document(depth - 1));
    Array a;
    for (int n = pick(4); n > 0; --n) a.push_back(value(depth - 1));
    return Value(std::move(a));
  }

  Document document(int depth) {
    Document d;
    // Passes depth on unchanged, as value() does the lowering. The initialiser draws the field
    // count once, 0 to 3.
    for (int n = pick(4); n > 0; --n) d.insert(name(), value(depth));
    return d;
  }

  // A path into `d` (existing or not), sometimes with "$[]".
  std::string path(const Document& d) {
    std::string p;
    // `at` is the value reached so far, null at the root, and `cur` is the same value seen as a
    // document, or null if it is not one.
    const Value* at = nullptr;
    const Document* cur = &d;
    for (int depth = 0; depth < 4; ++depth) {
      std::string segment;
      const Array* arr = at != nullptr ? at->as_array() : nullptr;
      if (arr != nullptr) {
        // Adding 1 allows the index just past the end: an array of two gives 0, 1 or 2. It also
        // keeps pick() valid for an empty array.
        segment = chance(30) ? "$[]" : std::to_string(pick(static_cast<int>(arr->size()) + 1));
      } else if (cur != nullptr && !cur->empty() && chance(75)) {
        segment = cur->at(static_cast<std::size_t>(pick(static_cast<int>(cur->size())))).name;
      } else {
        segment = name();
      }
      p += (p.empty() ? "" : ".") + segment;
      if (arr != nullptr) {
        // After "$[]" the walk continues through the first element, as a sample of what later
        // segments will meet. Other segments here come from std::to_string, so std::stoul can
        // parse them.
        const auto i = segment == "$[]" ? 0u : static_cast<std::size_t>(std::stoul(segment));
        at = i < arr->size() ? &(*arr)[i] : nullptr;
      } else {
        at = cur != nullptr ? cur->get(segment) : nullptr;
      }
      cur = at != nullptr ? at->as_document() : nullptr;
      // Nothing lies below a missing value or a scalar, so the path ends there; otherwise it ends
      // by chance, and after four segments at the latest.
      if (at == nullptr || (cur == nullptr && !at->is_array()) || chance(40)) break;
    }
    return p;
  }

  Document update(const Document& d) {
    static const char* kOps[] = {"$set",  "$unset", "$inc",   "$mul",     "$min",
                                 "$max",  "$bit",   "$push",  "$addToSet", "$pop",
                                 "$pullAll", "$rename", "$pull"};
    Document u;
    for (int n = 1 + pick(2); n > 0; --n) {
      // The 13 must match the number of entries in kOps.
      const std::string op = kOps[pick(13)];
      Document operand;
      for (int k = 1 + pick(2); k > 0; --k) {
        Value arg;
        if (op == "$inc" || op == "$mul") {
          // Mostly small integers, so that many updates succeed; the rest may be of a type the
          // operator refuses.
          arg = chance(70) ? Value(static_cast<std::int32_t>(pick(3))) : scalar();
        } else if (op == "$bit") {
          arg = Value(Document{{"or", Value(static_cast<std::int32_t>(pick(4)))}});
        } else if (op == "$pop") {
          arg = Value(static_cast<std::int32_t>(chance(50) ? 1 : -1));
        } else if (op == "$pullAll") {
          arg = Value(Array{scalar(), scalar()});
        } else if (op == "$rename") {
          arg = Value(path(d));
        } else if (op == "$push" && chance(30)) {
          // The slice runs from -2 to 2, covering both ends and the empty result.
          arg = Value(Document{{"$each", Value(Array{scalar(), scalar()})},
                               {"$slice", Value(static_cast<std::int32_t>(pick(5) - 2))}});
        } else {
          arg = value(2);
        }
        operand.insert(path(d), std::move(arg));
      }
      u.insert(op, Value(std::move(operand)));
    }
    return u;
  }

  // A new document made by changing `d` directly: values replaced (often by
  // an equal value of another type), fields removed, added and reordered,
  // arrays cut and grown.
  Value mutate(const Value& v, int depth) {
    // Depth can drop below 0 here because the recursion follows the existing value, not the depth.
    // It ends with that value's own nesting.
    if (chance(15)) return depth > 0 ? value(depth) : scalar();
    if (const Document* d = v.as_document()) return Value(mutate_document(*d, depth));
    if (const Array* a = v.as_array()) {
      Array out;
      for (const Value& e : *a) {
        if (!chance(10)) out.push_back(mutate(e, depth - 1));
      }
      if (chance(20)) out.push_back(scalar());
      return Value(std::move(out));
    }
    return chance(20) ? scalar() : v;
  }

  Document mutate_document(const Document& d, int depth) {
    Document out;
    for (const Field& f : d) {
      if (!chance(10)) out.append(f.name, mutate(f.value, depth - 1));
    }
    if (chance(20)) out.insert(name(), value(depth));
    // Swapping the first and last field changes the order alone, which at the top level has no
    // diff.
    if (out.size() >= 2 && chance(10)) std::swap(out.at(0), out.at(out.size() - 1));
    return out;
  }

 private:
  std::mt19937 rng_;
};

// Comparing encoded bytes also catches differences in type, field order and zero sign. A failed
// encoding is reported here, so two empty results cannot pass unnoticed.
Bytes encoded(const Document& d) {
  auto bytes = encode_document(d);
  EXPECT_TRUE(bytes.has_value());
  return bytes ? *bytes : Bytes{};
}

// Replays the diff of old and new on old; counts a missing diff.
void check_round_trip(const Document& old_doc, const Document& new_doc, int& described,
                      int& total) {
  ++total;
  const auto diff = diff_documents(old_doc, new_doc);
  // A missing diff is no failure for a single pair; the callers bound how often it may happen
  // through described and total.
  if (!diff) return;
  ++described;
  const auto replayed = apply_update_description(old_doc, *diff);
  ASSERT_TRUE(replayed.has_value()) << debug_text(*diff);
  ASSERT_EQ(encoded(*replayed), encoded(new_doc))
      << "old " << debug_text(old_doc) << "\nnew " << debug_text(new_doc) << "\ndiff "
      << debug_text(*diff) << "\ngot " << debug_text(*replayed);
}

TEST(DiffRoundTrip, AfterGeneratedUpdates) {
  Generator gen(20261216);
  int described = 0;
  int total = 0;
  int applied = 0;
  int changed = 0;
  for (int i = 0; i < 10000; ++i) {
    Document old_doc = gen.document(3);
    old_doc.insert("_id", Value(static_cast<std::int32_t>(i)));
    const Document update = gen.update(old_doc);
    const auto new_doc = DocumentUpdateFn(update, Document{})(old_doc, gen.chance(20));
    // Refused updates give no new document to compare, so they are skipped and not counted.
    if (!new_doc) continue;
    ++applied;
    changed += identical(old_doc, *new_doc) ? 0 : 1;
    check_round_trip(old_doc, *new_doc, described, total);
    // A fatal assertion only leaves check_round_trip, so the loop has to stop itself.
    if (HasFatalFailure()) return;
  }
  // Enough updates are handled for the check to mean something, and only
  // changes of the top-level field order go without a diff.
  EXPECT_GT(changed, 1500) << applied;
  // Multiplying keeps the ratio in integers: more than nine in ten pairs must have a diff.
  EXPECT_GT(described * 10, total * 9) << described << " of " << total;
}

// Changes the document directly, so it reaches pairs that are not bound to what the update
// operators can produce.
TEST(DiffRoundTrip, AfterDirectChanges) {
  Generator gen(7);
  int described = 0;
  int total = 0;
  for (int i = 0; i < 4000; ++i) {
    const Document old_doc = gen.document(4);
    Document new_doc = gen.mutate_document(old_doc, 4);
    check_round_trip(old_doc, new_doc, described, total);
    if (HasFatalFailure()) return;
  }
  // The bar is lower than above because mutate_document also swaps top-level fields. All 4000
  // pairs are counted, so at least 2801 need a diff.
  EXPECT_GT(described * 10, total * 7) << described << " of " << total;
}

}  // namespace
}  // namespace orvandel::core::test
