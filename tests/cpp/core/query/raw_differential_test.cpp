// Randomised agreement of the two matchers: over generated documents
// (nested documents and arrays, mixed types) and generated filters,
// matches_raw on the encoded bytes answers exactly what matches answers on
// the decoded document.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "core/expressions/dispatch.hpp"
#include "core/expressions/operators.hpp"
#include "core/query/matcher.hpp"
#include "core/query/raw_matcher.hpp"
#include "core/query/raw_reader.hpp"

namespace orvandel::core {
namespace {

// Everything drawn comes from one seeded engine, so a seed always replays the same sequence of
// documents and filters. Adding, removing or reordering a draw shifts everything generated after
// it. The pools are small on purpose of collision: names, path segments and values must often
// coincide for a filter to match at all.
class Generator {
 public:
  explicit Generator(std::uint32_t seed) : rng_(seed) {}

  // Draws up to four fields. A name drawn twice is dropped together with its value, so names are
  // unique within each generated document. The depth is passed on unchanged; value lowers it when
  // it nests.
  Document document(int depth) {
    Document d;
    const int n = below(5);
    for (int i = 0; i < n; ++i) {
      std::string name(pick(kNames));
      if (!d.contains(name)) d.append(std::move(name), value(depth));
    }
    return d;
  }

  Value value(int depth) {
    // With depth left, kinds 16 to 19 add arrays and documents, about one value in five. At depth
    // 0 the range stops at 15, so only scalars come out and the recursion ends.
    const int kind = below(depth > 0 ? 20 : 16);
    switch (kind) {
      // Gives -3 to 3. The same small numbers recur as 64-bit integers, doubles and decimals, so
      // comparisons across numeric types often meet equal values.
      case 0: return Value(std::int32_t{below(7) - 3});
      case 1: return Value(std::int64_t{below(7) - 3});
      case 2: return Value(pick(kDoubles));
      // The result is dereferenced unchecked, so every string in kDecimals must parse.
      case 3: return *Decimal128::from_string(pick(kDecimals));
      case 4: return Value(std::string(pick(kStrings)));
      case 5: return Value(below(2) == 1);
      case 6: return Value(Null{});
      case 7: return Value(Undefined{});
      case 8: return Value(DateTime{below(3) - 1});
      case 9: return Value(Timestamp{static_cast<std::uint32_t>(below(2)), 1});
      case 10: return Value(Regex{std::string(pick(kStrings)), below(2) ? "i" : ""});
      case 11: return Value(Symbol{std::string(pick(kStrings))});
      case 12: return Value(below(2) ? Value(MinKey{}) : Value(MaxKey{}));
      case 13: return Value(Binary{static_cast<std::uint8_t>(below(2)), "ab"});
      case 14: return Value(JavaScriptCode{"x"});
      case 15: return Value(std::int32_t{below(3)});
      case 16:
      case 17: {
        Array a;
        const int n = below(4);
        for (int i = 0; i < n; ++i) a.push_back(value(depth - 1));
        return Value(std::move(a));
      }
      default:
        return Value(document(depth - 1));
    }
  }

  // Joins one name and up to two segments, for example "a", "0" and "b" into "a.0.b". Digits can
  // hit an array position or a field of that name, and empty pieces yield paths such as "a." or
  // "".
  std::string path() {
    std::string p(pick(kNames));
    const int extra = below(3);
    for (int i = 0; i < extra; ++i) p.append(".").append(pick(kSegments));
    return p;
  }

  // Draws one or two clauses and drops a repeated key, so a filter always holds at least one.
  // Kinds 10 and 11, the logical operators, are drawn only while depth is above 0.
  Document filter(int depth) {
    Document f;
    const int n = 1 + below(2);
    for (int i = 0; i < n; ++i) {
      const int kind = below(depth > 0 ? 12 : 10);
      if (kind < 8) {
        std::string p = path();
        if (!f.contains(p)) f.append(std::move(p), operand(depth));
      } else if (kind == 8) {
        if (!f.contains("$expr")) f.append("$expr", below(2) ? Value("$" + path()) : value(1));
      } else if (kind == 9) {
        if (!f.contains("$comment")) f.append("$comment", Value("c"));
      } else {
        static constexpr const char* kLogical[] = {"$or", "$and", "$nor"};
        std::string name = kLogical[below(3)];
        Array subs;
        // Zero is possible, so logical operators also get an empty list.
        const int m = below(3);
        for (int j = 0; j < m; ++j) subs.push_back(Value(filter(depth - 1)));
        if (!f.contains(name)) f.append(std::move(name), Value(std::move(subs)));
      }
    }
    return f;
  }

  // One draw in six gives a plain value, one a regex, and the other four a document of one or two
  // operators.
  Value operand(int depth) {
    const int kind = below(6);
    if (kind == 0) return value(1);
    if (kind == 1) return Value(Regex{std::string(pick(kPatterns)), below(2) ? "i" : ""});
    Document ops;
    const int n = 1 + below(2);
    for (int i = 0; i < n; ++i) {
      auto [name, v] = one_operator(depth);
      if (!ops.contains(name)) ops.append(std::move(name), std::move(v));
    }
    return Value(std::move(ops));
  }

  // Operands often have a type the operator does not expect, so both matchers must also agree on
  // malformed filters. $elemMatch and $not recurse only while depth is above 0 and fall back to
  // $exists otherwise.
  std::pair<std::string, Value> one_operator(int depth) {
    switch (below(22)) {
      case 0: return {"$eq", value(1)};
      case 1: return {"$ne", value(1)};
      case 2: return {"$gt", value(1)};
      case 3: return {"$gte", value(1)};
      case 4: return {"$lt", value(1)};
      case 5: return {"$lte", value(1)};
      case 6: return {"$in", list(depth)};
      case 7: return {"$nin", list(depth)};
      case 8: return {"$exists", value(0)};
      case 9: return {"$type", below(2) ? Value(std::string(pick(kTypeNames))) : value(0)};
      case 10: return {"$size", Value(std::int32_t{below(3)})};
      // The divisor is 1 to 3, never zero, while the remainder can be any scalar.
      case 11: return {"$mod", Value(Array{Value(std::int32_t{below(3) + 1}), value(0)})};
      case 12: return {"$all", list(depth)};
      case 13: {
        if (depth <= 0) return {"$exists", Value(true)};
        Value sub = below(2) ? operand(depth - 1) : Value(filter(depth - 1));
        return {"$elemMatch", std::move(sub)};
      }
      case 14: {
        if (depth <= 0) return {"$exists", Value(false)};
        return {"$not", operand(depth - 1)};
      }
      case 15: return {"$regex", Value(std::string(pick(kPatterns)))};
      // Drawn independently of $regex, so it turns up alone, beside other operators, and before or
      // after $regex.
      case 16: return {"$options", Value(std::string(below(2) ? "i" : "q"))};
      case 17: return {"$bitsAllSet", value(0)};
      case 18: return {"$bitsAnyClear", Value(Array{Value(std::int32_t{below(3)})})};
      case 19: return {"$bitsAnySet", Value(std::int32_t{below(8)})};
      case 20: return {"$bitsAllClear", Value(std::int64_t{below(8)})};
      default: return {"$bogus", value(0)};
    }
  }

  Value list(int depth) {
    Array a;
    const int n = below(4);
    // Depth does not stop this path and may go negative, which is why the checks elsewhere are
    // depth <= 0 and depth > 0. The chain still dies out: once depth is used up, an operand leads
    // to only about 0.05 further operands on average.
    for (int i = 0; i < n; ++i) a.push_back(below(4) ? value(1) : operand(depth - 1));
    return Value(std::move(a));
  }

 private:
  static constexpr std::string_view kNames[] = {"a", "b", "c", "0", "1", ""};
  static constexpr std::string_view kSegments[] = {"a", "b", "0", "1", "01", "", "2"};
  static constexpr std::string_view kStrings[] = {"", "a", "ab", "b", "x\xC3\xA9"};
  static constexpr std::string_view kPatterns[] = {"a", "^a", "b$", "A", ".", "a(?=b)"};
  static constexpr std::string_view kDecimals[] = {"1", "0", "-1.5", "NaN", "2.0"};
  static constexpr std::string_view kTypeNames[] = {"number", "array", "string", "object",
                                                    "null", "minKey", "bogus"};
  static constexpr double kDoubles[] = {0.0, -0.0, 1.0, -1.5, 2.0, 1e300,
                                        std::numeric_limits<double>::quiet_NaN(),
                                        std::numeric_limits<double>::infinity()};

  // Returns 0 to n - 1; n must be positive. A plain remainder is used because the standard fixes
  // the output of mt19937 but not that of its distributions, so a seed means the same on every
  // standard library.
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }
  template <class T, std::size_t N>
  const T& pick(const T (&items)[N]) {
    return items[rng_() % N];
  }

  std::mt19937 rng_;
};

TEST(RawDifferential, AgreesWithTheDecodedMatcher) {
  Generator gen(20261216);
  // Indexed by the integer value of MatchResult, which must therefore stay within 0 to 2.
  int decided[3] = {0, 0, 0};
  for (int i = 0; i < 20000; ++i) {
    const Document doc = gen.document(3);
    const Document filter = gen.filter(2);
    const auto bytes = encode_document(doc);
    ASSERT_TRUE(bytes.has_value());
    const MatchResult expected = matches(doc, filter);
    const MatchResult got = matches_raw(*bytes, filter);
    ASSERT_EQ(static_cast<int>(got), static_cast<int>(expected))
        << "document " << debug_text(doc) << "\nfilter " << debug_text(filter);
    ++decided[static_cast<int>(expected)];
  }
  // The generator must exercise every answer, or the test proves little.
  EXPECT_GT(decided[0], 1000);
  EXPECT_GT(decided[1], 1000);
  EXPECT_GT(decided[2], 1000);
}

// Damaged bytes: the raw matcher must stay within the buffer (the sanitizer
// build checks that) and answer Unsupported whenever a whole-document clause
// meets bytes that do not decode.
TEST(RawDifferential, DamagedBytesNeverReadOutOfBounds) {
  Generator gen(7);
  // A separate engine for the damage keeps the generated documents independent of how many bytes
  // are hit.
  std::mt19937 rng(11);
  Document expr_filter;
  expr_filter.append("$expr", Value(true));
  for (int i = 0; i < 20000; ++i) {
    const Document doc = gen.document(3);
    const Document filter = gen.filter(1);
    Bytes bytes = *encode_document(doc);
    const int flips = 1 + static_cast<int>(rng() % 3);
    for (int f = 0; f < flips; ++f) {
      // The new byte may equal the old one, so some inputs stay intact; the $expr check below
      // therefore asks the decoder first.
      bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
    }
    // Always cuts at least one byte and may leave none.
    if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    // Heap copy of exactly the damaged bytes, so that any read past them is
    // caught.
    const std::unique_ptr<char[]> exact(new char[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    const std::string_view view(exact.get(), bytes.size());
    const MatchResult r = matches_raw(view, filter);
    // Damaged bytes have no decoded answer to compare with, so only the range of the result is
    // checked.
    EXPECT_LE(static_cast<int>(r), 2);
    if (!decode_document(view)) {
      EXPECT_EQ(matches_raw(view, expr_filter), MatchResult::Unsupported);
    }
  }
}

// $expr comparisons of paths and constants take a shorter road on encoded
// documents; their answers must be the evaluator's, repeated names included.
TEST(RawDifferential, ExprComparisonsAgreeWithTheDecodedMatcher) {
  Generator gen(29);
  std::mt19937 rng(31);
  static constexpr const char* kRelations[] = {"$eq", "$ne", "$gt", "$gte", "$lt", "$lte"};
  int decided[3] = {0, 0, 0};
  // A quarter of the arguments are field paths, a quarter the same through $$ROOT, and half
  // constants. No string in the pool starts with a dollar sign, so a constant is never taken for a
  // path.
  const auto argument = [&] {
    switch (rng() % 4) {
      case 0: return Value("$" + gen.path());
      case 1: return Value(std::string("$$ROOT.") + gen.path());
      default: return gen.value(1);
    }
  };
  for (int i = 0; i < 20000; ++i) {
    const Document doc = gen.document(3);
    Bytes bytes = *encode_document(doc);
    if (i % 8 == 0) {
      // A repeated name: the decoder keeps the last value at the first place.
      bytes = *encode_document(Document{{"a", Value(std::int32_t{1})}, {"a", gen.value(1)}});
    }
    // Braced lists evaluate left to right, so the relation and both arguments are drawn in a fixed
    // order.
    const Document filter{
        {"$expr", Value(Document{{kRelations[rng() % 6], Value(Array{argument(), argument()})}})}};
    // The expected answer comes from decoding the bytes, not from doc, because every eighth round
    // has replaced the bytes.
    const auto decoded = decode_document(bytes);
    ASSERT_TRUE(decoded.has_value());
    const MatchResult expected = matches(*decoded, filter);
    ASSERT_EQ(static_cast<int>(matches_raw(bytes, filter)), static_cast<int>(expected))
        << "document " << debug_text(*decoded) << "\nfilter " << debug_text(filter);
    ++decided[static_cast<int>(expected)];
  }
  EXPECT_GT(decided[0], 1000);
  EXPECT_GT(decided[1], 1000);
  EXPECT_GT(decided[2], 500);
  // The short road's names and comparisons are the evaluator's own.
  const Document no_variables;
  for (const char* name : kRelations) {
    for (int i = 0; i < 200; ++i) {
      const Value a = gen.value(1);
      const Value b = gen.value(1);
      const Document root;
      const auto by_dispatch =
          dispatch_operator(name, Value(Array{a, b}), EvalContext{root, no_variables});
      const auto by_relation = expr::relate(a, b, *expr::relation_named(name));
      // Both must succeed or both fail. This also allows the next step to dereference both results
      // after testing just one.
      ASSERT_EQ(by_dispatch.has_value(), by_relation.has_value()) << name;
      if (by_dispatch) {
        EXPECT_TRUE(identical(*by_dispatch, *by_relation)) << name;
      }
    }
  }
}

// The quick check that lets $expr skip the decoder must never accept bytes
// the decoder refuses, and must accept the plain documents scans meet.
TEST(RawDifferential, PlainlyDecodesOnlyWhatTheDecoderAccepts) {
  Generator gen(13);
  std::mt19937 rng(17);
  int plain = 0;
  for (int i = 0; i < 20000; ++i) {
    Bytes bytes = *encode_document(gen.document(3));
    // Even rounds stay intact and supply documents the quick check can accept; odd rounds are
    // damaged.
    if (i % 2 == 1) {
      bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
      if (rng() % 4 == 0) bytes.resize(rng() % bytes.size());
    }
    const std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[bytes.size()]);
    std::memcpy(exact.get(), bytes.data(), bytes.size());
    RawFields fields;
    // The check runs one way only: refusing bytes that would decode is allowed, since the decoder
    // can still handle them.
    if (plainly_decodes(exact.get(), bytes.size(), fields)) {
      ++plain;
      EXPECT_TRUE(decode_document(bytes).has_value()) << debug_quote(bytes);
    }
  }
  // Without this floor the loop would pass even if the quick check refused everything.
  EXPECT_GT(plain, 2000);
  const Document scanned{{"_id", Value(std::int32_t{1})},
                         {"name", Value("user1")},
                         {"tags", Value(Array{Value("a"), Value(Document{{"b", Value(2.5)}})})},
                         {"at", Value(DateTime{5})},
                         {"ok", Value(true)}};
  const Bytes bytes = *encode_document(scanned);
  RawFields fields;
  EXPECT_TRUE(plainly_decodes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                              fields));
  std::vector<std::string_view> names;
  for (const auto& [name, value] : fields) names.push_back(name);
  // Only top-level names are listed, in document order; the "b" nested under "tags" does not
  // appear.
  EXPECT_EQ(names, (std::vector<std::string_view>{"_id", "name", "tags", "at", "ok"}));
}

}  // namespace
}  // namespace orvandel::core
