// Generated schemas, sensible and not, against generated values: validation
// always answers, and the combinators agree with the schema they wrap.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "core/query/json_schema.hpp"
#include "tests/cpp/core/query/test_support.hpp"

namespace orvandel::core {
namespace {

using testing::M;
using testing::N;
using testing::U;

// Draws schemas and values from one random stream. schema and add_keyword call each other,
// directly or through list_of and schema_map, with depth falling by one per level, so the
// recursion ends at 0. Keyword operands are often scalars of the wrong type, which is one way
// unsupported schemas arise.
class SchemaGenerator {
 public:
  explicit SchemaGenerator(std::uint32_t seed) : rng_(seed) {}

  // The distribution includes both ends, so n must be at least 1: pick(3) yields 0, 1 or 2, while
  // pick(0) would ask for the invalid range 0 to -1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  Value scalar() {
    switch (pick(12)) {
      case 0: return Value(pick(2) == 1);
      case 1: return Value();
      case 2: return Value(std::string(pick(4), "aé x"[pick(4)]));
      case 3: return Value(static_cast<std::int64_t>(pick(7) - 3));
      // Gives -2.0 to 2.0 in steps of 0.5: a pick of 4 makes 0.0 and a pick of 7 makes 1.5, so
      // whole, fractional, zero and negative operands all turn up.
      case 4: return Value(static_cast<double>(pick(9)) / 2 - 2);
      case 5: return Value(std::numeric_limits<double>::quiet_NaN());
      case 6: return Value(Symbol{"s"});
      case 7: return Value(*Decimal128::from_string(pick(2) ? "1.5" : "2"));
      case 8: return Value(Regex{"^a", ""});
      default: return Value(static_cast<std::int32_t>(pick(7) - 3));
    }
  }

  Value value(int depth) {
    if (depth == 0 || pick(3) == 0) return scalar();
    if (pick(2)) {
      Array a;
      for (int i = pick(4); i > 0; --i) a.push_back(value(depth - 1));
      return Value(std::move(a));
    }
    Document d;
    for (int i = pick(4); i > 0; --i) d.insert(name(), value(depth - 1));
    return Value(std::move(d));
  }

  std::string name() {
    // "x1" is the one name here that the "^x" key from schema_map finds, so pattern properties can
    // both hit and miss.
    static const char* const kNames[] = {"a", "b", "x1", "y", ""};
    return kNames[pick(5)];
  }

  Value schema(int depth) {
    // At the leaves, three in four are the empty schema, which matches anything. The rest are
    // scalars, which match nothing when used as a schema.
    if (depth == 0 || pick(8) == 0) return pick(4) ? Value(Document{}) : scalar();
    Document s;
    for (int i = 1 + pick(3); i > 0; --i) add_keyword(s, depth);
    return Value(std::move(s));
  }

 private:
  // Needs a depth of at least 1, since a negative depth would slip past the depth == 0 stop.
  // schema keeps to this by calling add_keyword only above 0.
  Value list_of(int depth) {
    Array a;
    for (int i = pick(3); i > 0; --i) a.push_back(schema(depth - 1));
    return Value(std::move(a));
  }

  Value names() {
    Array a;
    for (int i = pick(3); i > 0; --i) a.push_back(pick(5) ? Value(name()) : scalar());
    return Value(std::move(a));
  }

  Value schema_map(int depth, bool patterns) {
    Document d;
    for (int i = pick(3); i > 0; --i) {
      // "(" does not compile as an expression, so about half of the pattern keys are broken ones.
      d.insert(patterns ? std::string(pick(2) ? "^x" : "(") : name(), schema(depth - 1));
    }
    return Value(std::move(d));
  }

  void add_keyword(Document& s, int depth) {
    static const char* const kTypeNames[] = {"number", "string", "object", "array", "integer",
                                             "null", "boolean", "int", "double"};
    Value type_name(kTypeNames[pick(9)]);
    switch (pick(24)) {
      case 0: s.insert("bsonType", pick(3) ? type_name : Value(Array{type_name, scalar()})); break;
      case 1: s.insert("type", pick(3) ? type_name : Value(Array{type_name, scalar()})); break;
      case 2: s.insert("enum", pick(4) ? Value(Array{scalar(), scalar()}) : scalar()); break;
      case 3: s.insert("minimum", scalar()); break;
      case 4: s.insert("maximum", scalar()); break;
      case 5: s.insert(pick(2) ? "exclusiveMinimum" : "exclusiveMaximum", scalar()); break;
      case 6: s.insert("multipleOf", scalar()); break;
      case 7: s.insert(pick(2) ? "minLength" : "maxLength", scalar()); break;
      case 8: s.insert("pattern", pick(2) ? Value("a") : scalar()); break;
      case 9: s.insert(pick(2) ? "minItems" : "maxItems", scalar()); break;
      case 10: s.insert("items", pick(2) ? schema(depth - 1) : list_of(depth)); break;
      case 11: s.insert("additionalItems", schema(depth - 1)); break;
      case 12: s.insert("uniqueItems", scalar()); break;
      case 13: s.insert("required", pick(4) ? names() : scalar()); break;
      case 14: s.insert("properties", pick(4) ? schema_map(depth, false) : scalar()); break;
      case 15: s.insert(pick(2) ? "minProperties" : "maxProperties", scalar()); break;
      case 16: s.insert("patternProperties", pick(4) ? schema_map(depth, true) : scalar()); break;
      case 17: s.insert("additionalProperties", schema(depth - 1)); break;
      case 18: {
        Document deps;
        deps.insert(name(), pick(2) ? names() : schema(depth - 1));
        s.insert("dependencies", Value(std::move(deps)));
        break;
      }
      case 19: s.insert("allOf", list_of(depth)); break;
      case 20: s.insert("anyOf", list_of(depth)); break;
      case 21: s.insert("oneOf", list_of(depth)); break;
      case 22: s.insert("not", schema(depth - 1)); break;
      default: s.insert("title", scalar()); break;
    }
  }

  std::mt19937 rng_;
};

TEST(JsonSchemaRandomised, AnswersAndCombinatorsAgree) {
  // The fixed seed makes a failing index repeatable in the same build. Adding or removing a draw
  // anywhere shifts the cases after it.
  SchemaGenerator gen(4051);
  int counts[3] = {};
  for (int i = 0; i < 5000; ++i) {
    const Value schema = gen.schema(4);
    const Value value = gen.value(3);
    const MatchResult r = validate_json_schema(value, schema);
    // Has to end the test before r is used as an index into the three counts.
    ASSERT_TRUE(r == M || r == N || r == U) << i;
    counts[static_cast<int>(r)]++;

    const Value wrapped(Array{schema});
    // not swaps match and no match but leaves unsupported as it is.
    EXPECT_EQ(validate_json_schema(value, Value(Document{{"not", schema}})), negate(r)) << i;
    // With a single sub-schema, "all", "any" and "exactly one" ask the same question, so r must
    // come back unchanged, unsupported included.
    EXPECT_EQ(validate_json_schema(value, Value(Document{{"allOf", wrapped}})), r) << i;
    EXPECT_EQ(validate_json_schema(value, Value(Document{{"anyOf", wrapped}})), r) << i;
    EXPECT_EQ(validate_json_schema(value, Value(Document{{"oneOf", wrapped}})), r) << i;
  }
  // Each verdict needs more than 200 of the 5000 draws, or 4%. A generator that drifted towards
  // one answer would leave the comparisons above proving little.
  for (int c : counts) EXPECT_GT(c, 200);
}

}  // namespace
}  // namespace orvandel::core
