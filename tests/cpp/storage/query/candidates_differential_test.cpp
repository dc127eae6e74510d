// Candidate selection never loses a match: over generated documents (nested
// documents, arrays, mixed types, awkward numbers and strings) and filters
// (equality, ranges, $in, null, dotted paths, arrays), with indexes of every
// kind, every document the matcher accepts is among the candidates.
#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

#include "core/bson/text.hpp"
#include "core/query/matcher.hpp"
#include "storage/index/maintenance.hpp"
#include "storage/query/candidates.hpp"
#include "tests/cpp/core/value_builders.hpp"
#include "tests/cpp/storage/index/index_fixture.hpp"

namespace orvandel::storage {
namespace {

using namespace core::testing_values;
using core::Array;
using core::Document;
using core::Value;

// Draws documents and filters from one seeded engine. The order of the draws decides what comes
// out, so adding or removing one changes everything generated after it.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  // The pool is small so that documents and filters often meet on the same value. It holds 5 in
  // several number types, numbers of extreme size, NaN, null, and strings that are prefixes of
  // each other. Those with a NUL byte are built with a length, as a plain literal would end at the
  // NUL.
  Value scalar() {
    static const std::vector<Value> pool = {
        i32(1), i32(5), dbl(5.0), i64(7), dbl(2.5), i32(-3), dbl(1e-200), dbl(-1e-200),
        dbl(1e200), nan_value(), dec("5"), str("ab"), str("abc"), str("a"),
        str(std::string("a\0b", 3)), str(std::string("a\0", 2)), str(""), Value(), Value(true),
        Value(core::MinKey{}), Value(core::MaxKey{})};
    return pool[pick(pool.size())];
  }

  Value value(int depth = 0) {
    // Of six kinds the first three are scalars, so about half the values at the top are plain.
    // Below depth 1 the draw is from a single kind, which ends the nesting there.
    const std::size_t kind = pick(depth > 1 ? 1 : 6);
    if (kind <= 2) return scalar();
    if (kind == 3) return Value(Array{value(depth + 1), value(depth + 1)});
    if (kind == 4) {
      Document d;
      if (pick(2)) d.append("b", value(depth + 1));
      if (pick(2)) d.append("c", value(depth + 1));
      return Value(d);
    }
    Array docs;
    // The length is 0 to 2, so empty arrays occur. Arrays of documents give a dotted path such as
    // `a.b` several values in one document.
    for (std::size_t i = 0, n = pick(3); i < n; ++i) {
      Document d;
      if (pick(2)) d.append("b", value(depth + 1));
      else d.append("c", scalar());
      docs.push_back(Value(d));
    }
    return Value(docs);
  }

  Document document() {
    Document d;
    for (const char* name : {"a", "b", "c"}) {
      // Each field is left out about one time in five, which gives the sparse indexes and the null
      // filters documents with missing fields.
      if (pick(5) != 0) d.append(name, value());
    }
    return d;
  }

  // The two bounds of a range are drawn independently, so they may be reversed or of different
  // types, and such a range can be empty. Null is drawn on its own because it also matches a
  // missing field.
  Value predicate() {
    switch (pick(9)) {
      case 0: return scalar();
      case 1: return Value();
      case 2: return doc({{op(), scalar()}});
      case 3: return doc({{"$gte", scalar()}, {"$lte", scalar()}});
      case 4: return doc({{"$gt", scalar()}, {"$lt", scalar()}});
      case 5: return doc({{"$in", arr({scalar(), scalar(), scalar()})}});
      case 6: return arr({scalar(), scalar()});
      case 7: return doc({{op(), arr({scalar()})}});
      default: return doc({{"$eq", scalar()}});
    }
  }

  Document filter() {
    // `a.0` addresses an array by position, a path that none of the indexes is built on.
    static const std::vector<std::string> paths = {"a", "b", "a.b", "a.c", "c", "a.0"};
    Document f;
    const std::size_t n = 1 + pick(2);
    for (std::size_t i = 0; i < n; ++i) f.insert(paths[pick(paths.size())], predicate());
    return f;
  }

 private:
  // The distribution includes both ends, hence n - 1. The count must be at least 1, since 0 would
  // wrap round to the largest size.
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
  std::string op() {
    static const char* ops[] = {"$gt", "$gte", "$lt", "$lte"};
    return ops[pick(4)];
  }
  std::mt19937 rng_;
};

struct IndexKind {
  Document key;
  Document options;
};

// The kinds vary direction, field order, dotted paths and sparseness. The partial ones put their
// condition on another field, on the indexed field itself, or on a field outside a compound key.
std::vector<IndexKind> index_kinds() {
  const Value yes(true);
  return {
      {{{"a", i32(1)}}, {}},
      {{{"a", i32(-1)}}, {}},
      {{{"a", i32(1)}, {"b", i32(1)}}, {}},
      {{{"a", i32(-1)}, {"b", i32(1)}, {"c", i32(-1)}}, {}},
      {{{"b", i32(1)}, {"a", i32(1)}}, {}},
      {{{"a.b", i32(1)}}, {}},
      {{{"a.b", i32(-1)}, {"c", i32(1)}}, {}},
      {{{"a", i32(1)}}, {{"sparse", yes}}},
      {{{"a", i32(1)}, {"b", i32(1)}}, {{"sparse", yes}}},
      {{{"a.c", i32(1)}}, {{"sparse", yes}}},
      {{{"a", i32(1)}}, {{"partialFilterExpression", doc({{"b", doc({{"$gt", i32(2)}})}})}}},
      {{{"a", i32(1)}}, {{"partialFilterExpression", doc({{"a", doc({{"$gte", i32(0)}})}})}}},
      {{{"a", i32(1)}, {"c", i32(1)}}, {{"partialFilterExpression", doc({{"b", str("ab")}})}}},
  };
}

class CandidateDifferential : public testing::IndexTablesTest {};

// Each index kind gets its own collection with entries for the same 120 documents, and each filter
// is planned against all of them. The matcher, run over the documents in memory, says which record
// ids must come back.
TEST_F(CandidateDifferential, EveryMatchIsACandidate) {
  Generator gen(20261216);
  std::vector<Document> docs;
  for (int i = 0; i < 120; ++i) docs.push_back(gen.document());
  const auto kinds = index_kinds();
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const std::string coll = "c" + std::to_string(k);
    add_index("db", coll, "i", kinds[k].key, kinds[k].options);
    const auto specs = write_specs("db", coll);
    auto scope = catalog_scope();
    for (std::size_t r = 0; r < docs.size(); ++r) {
      // Record ids start at 1, so document r has id r + 1. The comparisons below rely on this
      // mapping.
      const auto rid = static_cast<RecordId>(r + 1);
      // The keys are worked out once per document and used both for the index entries and for the
      // multikey marks. The documents themselves are not stored, as the candidates are compared by
      // record id.
      DocumentKeys keys(docs[r], specs);
      ASSERT_TRUE(insert_index_entries(session(), "db", coll, keys, rid));
      ASSERT_TRUE(mark_multikey(session(), scope, "db", coll, keys));
    }
  }
  int routed = 0;
  for (int round = 0; round < 400; ++round) {
    Document filter = gen.filter();
    // Every third filter also asks for b = "ab", the condition of the last partial index, so that
    // this index has filters it can serve.
    if (round % 3 == 0) filter.insert("b", str("ab"));
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const std::string coll = "c" + std::to_string(k);
      // The specs are loaded again after the inserts, so planning works from the catalog as the
      // multikey marks left it.
      auto specs = load_index_specs(session(), "db", coll);
      ASSERT_TRUE(specs);
      auto plan = plan_candidates(*specs, filter, false);
      if (!plan) continue;  // a value without a sort key
      auto rids = run_candidate_plan(session(), "db", coll, *plan, ignore_blocking());
      ASSERT_TRUE(rids) << rids.error().display();
      // The plan can also run without giving a list of ids. There is then nothing to compare, and
      // the combination is not counted as routed.
      if (!*rids) continue;
      ++routed;
      const std::unordered_set<RecordId> got((*rids)->begin(), (*rids)->end());
      for (std::size_t r = 0; r < docs.size(); ++r) {
        // The check goes one way: a candidate that does not match is allowed, while a match that
        // is not among the candidates fails.
        if (core::matches(docs[r], filter) != core::MatchResult::Match) continue;
        EXPECT_TRUE(got.contains(static_cast<RecordId>(r + 1)))
            << "index " << k << " filter " << core::debug_text(Value(filter)) << " doc "
            << core::debug_text(Value(docs[r]));
      }
    }
  }
  // Without this the test could pass by never using an index. There are 400 filters times 13
  // kinds, 5200 combinations, and more than 200 of them must have given a list.
  EXPECT_GT(routed, 200);
}

// Values that share an index key with another value the matcher holds
// unequal (or equal), beside values whose key is their own.
std::vector<Value> shared_key_values() {
  // Above 2^53 a double no longer holds every integer: 2^53 + 1 rounds to 2^53. In the same way
  // 1152921504606847000 rounds to 2^60, the 1152921504606846976 beside it, so unequal numbers meet
  // once they are turned into doubles.
  const std::int64_t two53 = std::int64_t{1} << 53;
  return {i32(5), i64(5), dbl(5.0), dec("5"), dec("5.000"), dbl(0.1), dec("0.1"), i32(0),
          dbl(-0.0), dec("-0"), dec("0E+5"), i64(two53), dbl(static_cast<double>(two53)),
          i64(two53 + 1), dbl(1152921504606846976.0), i64(1152921504606847000), dbl(1e-200),
          dbl(1e200), nan_value(), inf_value(1), dec("Infinity"), str("ab"),
          Value(core::JavaScriptCode{"ab"}), Value(), Value(true), Value(false), i32(1), oid(7),
          Value(core::DateTime{5}), Value(core::Timestamp{0, 5}), Value(core::MinKey{})};
}

// Where a route says its records need no test, every record it reaches
// matches, and none is missed: over values that share keys, each as a
// document's field and as a filter's operand, on indexes that file each
// document once and on those that do not.
TEST_F(CandidateDifferential, ExactRoutesReachOnlyMatches) {
  const auto values = shared_key_values();
  std::vector<Document> docs;
  for (const Value& v : values) docs.push_back(Document{{"a", v}, {"b", i32(1)}});
  // One document has no `a` at all, because a filter on null has to find it along with the one
  // that stores null.
  docs.push_back(Document{{"b", i32(1)}});
  const Value yes(true);
  const std::vector<IndexKind> kinds = {
      {{{"a", i32(1)}}, {}},
      {{{"a", i32(-1)}}, {}},
      {{{"a", i32(1)}}, {{"sparse", yes}}},
      {{{"a", i32(1)}}, {{"partialFilterExpression", doc({{"b", doc({{"$gt", i32(0)}})}})}}},
      {{{"a", i32(1)}, {"b", i32(1)}}, {}},
  };
  // The last collection also holds arrays: its index is multikey.
  std::vector<Document> with_arrays = docs;
  // The document with [5, 6] matches a filter on 5 and is filed under more than one key. The one
  // with [[5]] does not match it, since its only element is itself an array.
  with_arrays.push_back(Document{{"a", arr({i32(5), i32(6)})}});
  with_arrays.push_back(Document{{"a", arr({arr({i32(5)})})}});
  struct Coll {
    std::string name;
    IndexKind kind;
    // Points at the vectors above, which therefore have to outlive the list and must not be
    // replaced while it is in use.
    const std::vector<Document>* docs;
  };
  std::vector<Coll> colls;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    colls.push_back({"e" + std::to_string(k), kinds[k], &docs});
  }
  colls.push_back({"multikey", kinds[0], &with_arrays});
  for (const Coll& c : colls) {
    add_index("db", c.name, "i", c.kind.key, c.kind.options);
    const auto specs = write_specs("db", c.name);
    auto scope = catalog_scope();
    for (std::size_t r = 0; r < c.docs->size(); ++r) {
      const auto rid = static_cast<RecordId>(r + 1);
      DocumentKeys keys((*c.docs)[r], specs);
      ASSERT_TRUE(insert_index_entries(session(), "db", c.name, keys, rid));
      ASSERT_TRUE(mark_multikey(session(), scope, "db", c.name, keys));
    }
  }
  int exact = 0;
  for (const Value& operand : values) {
    // The bare value and the `$eq` form mean the same equality, and both have to keep the promise
    // of an exact route.
    const Document filters[] = {{{"a", operand}}, {{"a", doc({{"$eq", operand}})}}};
    for (const Document& filter : filters) {
      for (const Coll& c : colls) {
        auto specs = load_index_specs(session(), "db", c.name);
        ASSERT_TRUE(specs);
        auto plan = plan_candidates(*specs, filter, false);
        if (!plan) continue;
        const auto* route = std::get_if<IndexScanRoute>(&*plan);
        // Only index scans that claim to be exact are tested here. For the others the matcher
        // still has to sort out the candidates.
        if (route == nullptr || !route->exact) continue;
        ++exact;
        auto rids = run_candidate_plan(session(), "db", c.name, *plan, ignore_blocking());
        ASSERT_TRUE(rids && *rids);
        const std::unordered_set<RecordId> got((*rids)->begin(), (*rids)->end());
        for (std::size_t r = 0; r < c.docs->size(); ++r) {
          const bool matched = core::matches((*c.docs)[r], filter) == core::MatchResult::Match;
          // Unlike the test above, this compares both ways: a record reached without matching is
          // as wrong as a match that was missed.
          EXPECT_EQ(got.contains(static_cast<RecordId>(r + 1)), matched)
              << c.name << " filter " << core::debug_text(Value(filter)) << " doc "
              << core::debug_text(Value((*c.docs)[r]));
        }
      }
    }
  }
  // At least one route must have claimed to be exact, or the loop above has checked nothing.
  EXPECT_GT(exact, 0);
}

// Which operands make the equality route on a plain one-field index exact.
TEST_F(CandidateDifferential, ExactOperands) {
  const std::int64_t two53 = std::int64_t{1} << 53;
  struct Case {
    Value operand;
    bool exact;
  };
  // Integers up to 2^53 either way are exact, whether stored as integers or as whole doubles, and
  // so are booleans, object ids and dates. The large numbers near 2^60 are not, because different
  // values fall together there. Nor is 0.1, which as a double differs from the decimal 0.1.
  const std::vector<Case> cases = {
      {i32(5), true},           {i64(-5), true},          {dbl(5.0), true},
      {dbl(-0.0), true},        {i64(two53), true},       {i64(-two53), true},
      {Value(true), true},      {oid(3), true},           {Value(core::DateTime{-1}), true},
      {i64(1152921504606847000), false},                  {dbl(1152921504606846976.0), false},
      {dbl(0.1), false},        {nan_value(), false},
      {inf_value(-1), false},   {dec("5"), false},        {str("ab"), false},
      {Value(), false},         {Value(core::Timestamp{1, 1}), false},
      {Value(core::MinKey{}), false},
  };
  // No documents are added: whether a route is exact is decided when planning, from the specs and
  // the operand alone.
  add_index("db", "plain", "i", {{"a", i32(1)}});
  add_index("db", "dotted", "i", {{"a.b", i32(1)}});
  for (const Case& c : cases) {
    auto specs = load_index_specs(session(), "db", "plain");
    ASSERT_TRUE(specs);
    auto plan = plan_candidates(*specs, Document{{"a", c.operand}}, false);
    ASSERT_TRUE(plan);
    const auto* route = std::get_if<IndexScanRoute>(&*plan);
    // Every operand must still be routed through the index. Inexact means that the records need
    // testing, not that the index goes unused.
    ASSERT_NE(route, nullptr) << core::debug_text(c.operand);
    EXPECT_EQ(route->exact, c.exact) << core::debug_text(c.operand);
  }
  auto dotted = load_index_specs(session(), "db", "dotted");
  ASSERT_TRUE(dotted);
  // The operand 5 is exact on the plain index, so it is the dotted path that takes the exactness
  // away here.
  auto plan = plan_candidates(*dotted, Document{{"a.b", i32(5)}}, false);
  ASSERT_TRUE(plan);
  const auto* route = std::get_if<IndexScanRoute>(&*plan);
  ASSERT_NE(route, nullptr);
  EXPECT_FALSE(route->exact);
}

}  // namespace
}  // namespace orvandel::storage
