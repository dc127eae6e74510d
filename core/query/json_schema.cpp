/*
 * Validates a BSON value against a JSON Schema given as a BSON document, answering true, false or
 * unsupported. `Validator::validate` runs the keyword groups in a fixed order, and the first group
 * that does not pass settles the answer. Nested schemas go through `sub`, which starts a validator
 * one level deeper, so recursion is bounded by `kMaxNestingDepth`. Groups report through `Step`,
 * where an empty optional means to continue. The two additional-property functions at the end
 * serve the validator here and also have external linkage.
 */
#include "core/query/json_schema.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/compare.hpp"
#include "core/query/schema_support.hpp"
#include "core/query/type_ops.hpp"

namespace orvandel::core {

namespace {

// Continue with the next step, or stop with this answer.
using Step = std::optional<Outcome<bool>>;
// An empty `Step` is the pass. `if (Step r = ...)` therefore asks whether there is an answer to
// return, not whether that answer is true; a `Step` holding false still enters the branch.
constexpr Step kPass = std::nullopt;

// A step that ends validation unless it passed.
Step unless_match(Outcome<bool> r) { return r == true ? kPass : Step{r}; }

// Decimal128 is left out on purpose of the callers' contract: `as_double` can read just these
// three types.
bool is_plain_number(const Value& v) {
  return v.is<double>() || v.is<std::int32_t>() || v.is<std::int64_t>();
}

// A Double is refused even when it is whole, so a `minLength` of 2.0 makes the check unsupported.
std::optional<std::int64_t> count_bound(const Value& bound) {
  if (const auto* i = bound.get_if<std::int32_t>()) return *i;
  if (const auto* l = bound.get_if<std::int64_t>()) return *l;
  return std::nullopt;
}

// minX / maxX on a count: false outside, unsupported for a bound that is
// not an integer type.
Step check_count(const Document& schema, std::string_view min_name, std::string_view max_name,
                 std::int64_t n) {
  if (const Value* min = schema.get(min_name)) {
    std::optional<std::int64_t> bound = count_bound(*min);
    if (!bound) return unsupported;
    if (n < *bound) return false;
  }
  if (const Value* max = schema.get(max_name)) {
    std::optional<std::int64_t> bound = count_bound(*max);
    if (!bound) return unsupported;
    if (n > *bound) return false;
  }
  return kPass;
}

// The keyword is the Boolean true (any other type does not count).
bool is_true(const Document& schema, std::string_view name) {
  const Value* v = schema.get(name);
  return v != nullptr && v->is<bool>() && v->get<bool>();
}

// Counts UTF-8 code points by skipping continuation bytes, whose top two bits are 10. "né" is 6E
// C3 A9: A9 & C0 is 80 and is skipped, which leaves 2.
std::int64_t code_points(std::string_view s) {
  std::int64_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;  // count lead bytes only
  return n;
}

// Keeps "no match" apart from "the match failed": the first passes with `found` false, the second
// returns unsupported and leaves `found` untouched.
Step regex_found(const CompiledRegex& re, std::string_view subject, bool& found) {
  std::expected<bool, RegexError> r = regex_test(re, subject);
  if (!r) return unsupported;
  found = *r;
  return kPass;
}

// Goes by the stored type and not by the numeric value, so a Double 3.0 is a "number" but not an
// "integer". An unknown name matches nothing, and a type without a case here fails whatever name
// is asked for.
bool type_name_matches(const Value& value, std::string_view name) {
  switch (value.type()) {
    case BsonType::Null: return name == "null";
    case BsonType::Array: return name == "array";
    case BsonType::String: return name == "string";
    case BsonType::Document: return name == "object";
    case BsonType::Boolean: return name == "boolean";
    case BsonType::Int32:
    case BsonType::Int64: return name == "number" || name == "integer";
    case BsonType::Double:
    case BsonType::Decimal128: return name == "number";
    default: return false;
  }
}

// Holds nothing but its depth and does not change it, so sibling subschemas start from the same
// level and only nesting counts towards the limit.
class Validator {
 public:
  explicit Validator(int depth) : depth_(depth) {}

  Outcome<bool> validate(const Value& value, const Value& schema_value) const {
    const Document* schema = schema_value.as_document();
    // A schema that is not a document matches nothing. Through `sub` this covers nested schemas
    // too.
    if (schema == nullptr) return false;
    if (depth_ > kMaxNestingDepth) return unsupported;
    // The order of these steps is visible in the answer: for the number 3, {type: "string", enum:
    // 5} is false because `type` ends it, while for a string the malformed `enum` makes it
    // unsupported.
    if (Step r = bson_type(value, *schema)) return *r;
    if (Step r = type(value, *schema)) return *r;
    if (Step r = enumeration(value, *schema)) return *r;
    if (Step r = kind_keywords(value, *schema)) return *r;
    if (Step r = all_of(value, *schema)) return *r;
    if (Step r = any_of(value, *schema)) return *r;
    if (Step r = one_of(value, *schema)) return *r;
    // `not` comes last, so its negated result can be returned directly as the final answer.
    if (const Value* negated = schema->get("not")) return negate(sub(value, *negated));
    return true;
  }

 private:
  Outcome<bool> sub(const Value& value, const Value& schema) const {
    return Validator(depth_ + 1).validate(value, schema);
  }

  Step bson_type(const Value& value, const Document& schema) const {
    const Value* spec = schema.get("bsonType");
    if (spec == nullptr) return kPass;
    if (const Array* list = spec->as_array()) {
      // One matching element is enough; an empty list matches no value.
      for (const Value& element : *list) {
        if (value_has_type(value, element)) return kPass;
      }
      return false;
    }
    return value_has_type(value, *spec) ? kPass : Step{false};
  }

  Step type(const Value& value, const Document& schema) const {
    const Value* spec = schema.get("type");
    if (spec == nullptr) return kPass;
    // A lone name is viewed as a list of one, so both forms share the loop below.
    std::span<const Value> names(spec, 1);
    if (const Array* list = spec->as_array()) names = *list;
    for (const Value& name : names) {
      const std::string* text = name.as_string();
      // Reached only while no earlier name has matched: ["string", 5] passes a string but is
      // unsupported for a number.
      if (text == nullptr) return unsupported;
      if (type_name_matches(value, *text)) return kPass;
    }
    return false;
  }

  Step enumeration(const Value& value, const Document& schema) const {
    const Value* spec = schema.get("enum");
    if (spec == nullptr) return kPass;
    const Array* list = spec->as_array();
    if (list == nullptr) return unsupported;
    for (const Value& element : *list) {
      const Outcome<bool> eq = values_equal(value, element);
      if (eq == true) return kPass;
      // A comparison that cannot be decided ends the search, even if a later element would be
      // equal. An earlier equal element has already passed.
      if (eq == unsupported) return unsupported;
    }
    return false;
  }

  // Picks keywords by the value's kind, so those of another kind are ignored: `minLength` does not
  // constrain a number, and a Decimal128 passes here without any numeric check.
  Step kind_keywords(const Value& value, const Document& schema) const {
    if (is_plain_number(value)) return number_keywords(value, schema);
    if (const std::string* s = value.as_string()) return string_keywords(*s, schema);
    if (const Array* a = value.as_array()) return array_keywords(*a, schema);
    if (const Document* d = value.as_document()) return document_keywords(value, *d, schema);
    return kPass;
  }

  // ---- numbers (Double, Int32, Int64; not Decimal128) ----

  static Step numeric_bound(const Value& value, const Document& schema, std::string_view name,
                            std::string_view exclusive_name, Order failing) {
    // The exclusive flag only modifies this bound. Without the bound itself the flag is not looked
    // at.
    const Value* bound = schema.get(name);
    if (bound == nullptr) return kPass;
    if (!is_plain_number(*bound)) return unsupported;
    const Outcome<Order> c = compare_scalars(value, *bound);
    if (c == unsupported || c == Order::Incomparable) return unsupported;
    // `failing` is the order of value to bound that breaks the rule: Less for `minimum`, Greater
    // for `maximum`. With a minimum of 5, the value 4 fails, while 5 passes unless
    // `exclusiveMinimum` is true.
    if (c == failing) return false;
    if (c == Order::Equal && is_true(schema, exclusive_name)) return false;
    return kPass;
  }

  // The last line assumes a Double, so callers must have checked `is_plain_number`:
  // `kind_keywords` does so for the value and `number_keywords` for the divisor.
  static double as_double(const Value& v) {
    if (const auto* i = v.get_if<std::int32_t>()) return *i;
    if (const auto* l = v.get_if<std::int64_t>()) return static_cast<double>(*l);
    return v.get<double>();
  }

  Step number_keywords(const Value& value, const Document& schema) const {
    if (Step r = numeric_bound(value, schema, "minimum", "exclusiveMinimum", Order::Less)) {
      return r;
    }
    if (Step r = numeric_bound(value, schema, "maximum", "exclusiveMaximum", Order::Greater)) {
      return r;
    }
    if (const Value* divisor = schema.get("multipleOf")) {
      if (!is_plain_number(*divisor)) return unsupported;
      // fmod keeps the sign of the value; a zero divisor gives NaN (no match).
      if (std::fmod(as_double(value), as_double(*divisor)) != 0) return false;
    }
    return kPass;
  }

  // ---- strings ----

  Step string_keywords(const std::string& s, const Document& schema) const {
    // Length is measured in code points, not bytes, so accented letters do not use up extra
    // length.
    if (Step r = check_count(schema, "minLength", "maxLength", code_points(s))) return r;
    if (const Value* pattern = schema.get("pattern")) {
      // The pattern is compiled only when the length check has passed, so a string of the wrong
      // length answers false even with a pattern that cannot be compiled.
      std::optional<CompiledRegex> re = compile_regex(*pattern);
      if (!re) return unsupported;
      bool found = false;
      if (Step r = regex_found(*re, s, found)) return r;
      if (!found) return false;
    }
    return kPass;
  }

  // ---- arrays ----

  Step array_keywords(const Array& elements, const Document& schema) const {
    if (Step r = check_count(schema, "minItems", "maxItems",
                             static_cast<std::int64_t>(elements.size()))) {
      return r;
    }
    if (const Value* items = schema.get("items")) {
      if (Step r = check_items(elements, *items, schema.get("additionalItems"))) return r;
    }
    if (is_true(schema, "uniqueItems")) {
      std::unordered_set<Bytes> seen;
      for (const Value& element : elements) {
        // Duplicates are found by comparing canonical keys in a set, which avoids comparing every
        // pair. An element without a key makes the answer unsupported, unless a duplicate was met
        // before it.
        std::optional<Bytes> key = canonical_value_key(element);
        if (!key) return unsupported;
        if (!seen.insert(std::move(*key)).second) return false;
      }
    }
    return kPass;
  }

  // `items` has two forms. A single schema applies to all elements, and `additionalItems` is then
  // ignored. An Array pairs schemas with elements by position, and `additionalItems` governs the
  // elements past its end: with two schemas and false, a third element fails.
  Step check_items(const Array& elements, const Value& items, const Value* additional) const {
    const Array* tuple = items.as_array();
    if (tuple == nullptr) {
      for (const Value& element : elements) {
        if (Step r = unless_match(sub(element, items))) return r;
      }
      return kPass;
    }
    // Looping over the elements and not the schemas lets an array shorter than the tuple pass;
    // `minItems` is what demands a length.
    for (std::size_t i = 0; i < elements.size(); ++i) {
      if (i < tuple->size()) {
        if (Step r = unless_match(sub(elements[i], (*tuple)[i]))) return r;
      } else if (additional != nullptr && additional->is_document()) {
        if (Step r = unless_match(sub(elements[i], *additional))) return r;
      } else if (additional != nullptr && additional->is<bool>() && !additional->get<bool>()) {
        return false;
      }
      // Any other additionalItems (true included, or none) allows the rest.
    }
    return kPass;
  }

  // ---- documents ----

  Step document_keywords(const Value& value, const Document& document,
                         const Document& schema) const {
    if (const Value* required = schema.get("required")) {
      const Array* names = required->as_array();
      if (names == nullptr) return unsupported;
      for (const Value& name : *names) {
        const std::string* text = name.as_string();
        if (text == nullptr) return unsupported;
        if (!document.contains(*text)) return false;
      }
    }
    const Value* properties_value = schema.get("properties");
    const Document* properties = nullptr;
    if (properties_value != nullptr) {
      properties = properties_value->as_document();
      if (properties == nullptr) return unsupported;
      for (const Field& entry : *properties) {
        const Value* field = document.get(entry.name);
        // An absent field is not an error here; only `required` insists on presence.
        if (field == nullptr) continue;
        if (Step r = unless_match(sub(*field, entry.value))) return r;
      }
    }
    if (Step r = check_count(schema, "minProperties", "maxProperties",
                             static_cast<std::int64_t>(document.size()))) {
      return r;
    }
    // Filled by `pattern_properties` and then read by `additional_properties`, so those two calls
    // must keep this order. Otherwise fields covered by a pattern would count as additional.
    std::vector<CompiledRegex> expressions;
    if (Step r = pattern_properties(document, schema, expressions)) return r;
    if (Step r = additional_properties(document, schema, properties, expressions)) return r;
    return dependencies(value, document, schema);
  }

  Step pattern_properties(const Document& document, const Document& schema,
                          std::vector<CompiledRegex>& expressions) const {
    const Value* spec = schema.get("patternProperties");
    if (spec == nullptr) return kPass;
    const Document* patterns = spec->as_document();
    if (patterns == nullptr) return unsupported;
    for (const Field& entry : *patterns) {
      std::optional<CompiledRegex> re = compile_regex(Value(entry.name));
      if (!re) return unsupported;
      // Every pattern is tried on every field, so a field must satisfy the schemas of all patterns
      // that match its name, besides its own entry in `properties`.
      for (const Field& field : document) {
        bool found = false;
        if (Step r = regex_found(*re, field.name, found)) return r;
        if (!found) continue;
        if (Step r = unless_match(sub(field.value, entry.value))) return r;
      }
      // Kept even when no field matched; the move waits until the loop above has finished using
      // the regex.
      expressions.push_back(std::move(*re));
    }
    return kPass;
  }

  // Applies to fields that neither `properties` nor a pattern names. With `properties` {a}, the
  // pattern "^x" and the value false, a document with a, x1 and z fails because of z. A document
  // value is instead a schema that each such field must match.
  Step additional_properties(const Document& document, const Document& schema,
                             const Document* properties,
                             std::span<const CompiledRegex> expressions) const {
    const Value* spec = schema.get("additionalProperties");
    if (spec == nullptr) return kPass;
    if (spec->is<bool>()) {
      if (spec->get<bool>()) return kPass;
      std::optional<bool> any = any_additional_property(document, properties, expressions);
      // No value here means that a regex could not be evaluated, so whether a field is additional
      // stays unknown and must not be read as false.
      if (!any) return unsupported;
      return *any ? Step{false} : kPass;
    }
    if (!spec->is_document()) return unsupported;
    for (const Field& field : document) {
      std::optional<bool> additional = is_additional_property(properties, expressions, field.name);
      if (!additional) return unsupported;
      if (!*additional) continue;
      if (Step r = unless_match(sub(field.value, *spec))) return r;
    }
    return kPass;
  }

  Step dependencies(const Value& value, const Document& document, const Document& schema) const {
    const Value* spec = schema.get("dependencies");
    if (spec == nullptr) return kPass;
    const Document* entries = spec->as_document();
    if (entries == nullptr) return unsupported;
    for (const Field& entry : *entries) {
      // An entry has effect only when its field is present: with {a: ["b"]}, the document {a: 1}
      // fails and {b: 1} passes.
      if (!document.contains(entry.name)) continue;
      if (entry.value.is_document()) {
        // A schema dependency applies to the whole document, not the field.
        if (Step r = unless_match(sub(value, entry.value))) return r;
      } else if (const Array* names = entry.value.as_array()) {
        for (const Value& name : *names) {
          const std::string* text = name.as_string();
          if (text == nullptr) return unsupported;
          if (!document.contains(*text)) return false;
        }
      } else {
        return unsupported;
      }
    }
    return kPass;
  }

  // ---- combinations ----

  const Array* combination(const Document& schema, std::string_view name, Step& failure) const {
    const Value* spec = schema.get(name);
    if (spec == nullptr) return nullptr;
    const Array* list = spec->as_array();
    if (list == nullptr) failure = unsupported;
    return list;
  }

  Step all_of(const Value& value, const Document& schema) const {
    Step failure;
    const Array* list = combination(schema, "allOf", failure);
    if (list == nullptr) return failure;
    // Stops at the first subschema that does not match, so an unsupported one after a false one
    // goes unseen. An empty list passes.
    for (const Value& subschema : *list) {
      if (Step r = unless_match(sub(value, subschema))) return r;
    }
    return kPass;
  }

  Step any_of(const Value& value, const Document& schema) const {
    Step failure;
    const Array* list = combination(schema, "anyOf", failure);
    if (list == nullptr) return failure;
    for (const Value& subschema : *list) {
      const Outcome<bool> r = sub(value, subschema);
      if (r == true) return kPass;
      // An undecided subschema ends the search at once, though a later one might match. An empty
      // list falls through to false.
      if (r == unsupported) return unsupported;
    }
    return false;
  }

  Step one_of(const Value& value, const Document& schema) const {
    Step failure;
    const Array* list = combination(schema, "oneOf", failure);
    if (list == nullptr) return failure;
    int matched = 0;
    for (const Value& subschema : *list) {
      const Outcome<bool> r = sub(value, subschema);
      if (r == unsupported) return unsupported;
      // Adds 1 for each match and goes on past the second, since a later subschema may still turn
      // the answer into unsupported. Two matches fail just as none does.
      matched += r == true;
    }
    return matched == 1 ? kPass : Step{false};
  }

  int depth_;
};

}  // namespace

Outcome<bool> validate_json_schema(const Value& value, const Value& schema) {
  return Validator(0).validate(value, schema);
}

// Checks the declared names first, so a field listed in `properties` needs no regex. Patterns are
// then tried in order: a match answers false, and a regex failure before any match gives none.
std::optional<bool> is_additional_property(const Document* properties,
                                           std::span<const CompiledRegex> expressions,
                                           std::string_view name) {
  if (properties != nullptr && properties->contains(name)) return false;
  for (const CompiledRegex& re : expressions) {
    std::expected<bool, RegexError> found = regex_test(re, name);
    if (!found) return std::nullopt;
    if (*found) return false;
  }
  return true;
}

std::optional<bool> any_additional_property(const Document& document,
                                            const Document* properties,
                                            std::span<const CompiledRegex> expressions) {
  for (const Field& field : document) {
    std::optional<bool> additional = is_additional_property(properties, expressions, field.name);
    // Returns both "unknown" and "yes" as they come and continues only on a definite no. A
    // document without fields has no additional property.
    if (!additional || *additional) return additional;
  }
  return false;
}

}  // namespace orvandel::core
