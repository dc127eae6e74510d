#include "core/query/raw_matcher.hpp"

#include <array>
#include <optional>
#include <utility>

#include "base/invariant.hpp"
#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "core/expressions/eval.hpp"
#include "core/expressions/operators.hpp"
#include "core/paths.hpp"
#include "core/query/equality.hpp"
#include "core/query/logical.hpp"
#include "core/query/matcher.hpp"
#include "core/query/path_values.hpp"
#include "core/query/raw_reader.hpp"
#include "core/query/raw_value.hpp"

namespace orvandel::core {
namespace {

// A reference into the bytes; a null `data` marks a missing entry.
using RawPathValues = absl::InlinedVector<RawValue, 4>;

constexpr RawValue kMissing{};

enum class Lookup : std::uint8_t { Found, Missing, Corrupt };

// Which element a name finds when a document repeats it: field clauses take
// the first, $expr paths the last (the value the decoder keeps).
enum class Repeated : std::uint8_t { First, Last };

// The element of the document or array named `name`.
Lookup find_field(const RawValue& container, std::string_view name, Repeated repeated,
                  RawValue& out) {
  std::optional<RawElementReader> reader = RawElementReader::open(container);
  if (!reader) return Lookup::Corrupt;
  std::string_view element_name;
  RawValue element;
  Lookup found = Lookup::Missing;
  while (true) {
    switch (reader->next(element_name, element)) {
      case RawElementReader::Step::Element:
        if (element_name == name) {
          out = element;
          if (repeated == Repeated::First) return Lookup::Found;
          found = Lookup::Found;
        }
        break;
      case RawElementReader::Step::End:
        return found;
      case RawElementReader::Step::Corrupt:
        return Lookup::Corrupt;
    }
  }
}

// The element at `position` of an array, counted in stored order.
Lookup find_position(const RawValue& array, std::uint64_t position, RawValue& out) {
  std::optional<RawElementReader> reader = RawElementReader::open(array);
  if (!reader) return Lookup::Corrupt;
  std::string_view name;
  for (std::uint64_t index = 0;; ++index) {
    switch (reader->next(name, out)) {
      case RawElementReader::Step::Element:
        if (index == position) return Lookup::Found;
        break;
      case RawElementReader::Step::End:
        return Lookup::Missing;
      case RawElementReader::Step::Corrupt:
        return Lookup::Corrupt;
    }
  }
}

// get_path's walk (paths.hpp) from `current` through the remaining segments.
Lookup descend(RawValue current, PathSegments& segments, RawValue& out) {
  while (const std::optional<std::string_view> segment = segments.next()) {
    RawValue next;
    Lookup step = Lookup::Missing;
    if (current.type == BsonType::Document) {
      step = find_field(current, *segment, Repeated::Last, next);
    } else if (current.type == BsonType::Array) {
      if (const std::optional<std::uint64_t> index = parse_array_index(*segment)) {
        step = find_position(current, *index, next);
      }
    }
    if (step != Lookup::Found) return step;
    current = next;
  }
  out = current;
  return Lookup::Found;
}

// Appends the field `name` of `container`, or missing; false on damage.
bool push_field(const RawValue& container, std::string_view name, RawPathValues& out) {
  RawValue found;
  switch (find_field(container, name, Repeated::First, found)) {
    case Lookup::Found:
      out.push_back(found);
      return true;
    case Lookup::Missing:
      out.push_back(kMissing);
      return true;
    default:
      return false;
  }
}

// One further segment applied to an array value.
bool step_into_array(const RawValue& array, std::string_view segment, const ArrayPosition& position,
                     RawPathValues& out) {
  std::optional<RawElementReader> reader = RawElementReader::open(array);
  if (!reader) return false;
  std::string_view name;
  RawValue element;
  std::uint64_t index = 0;
  while (true) {
    switch (reader->next(name, element)) {
      case RawElementReader::Step::Corrupt:
        return false;
      case RawElementReader::Step::End:
        if (position.is_position) out.push_back(kMissing);
        return true;
      case RawElementReader::Step::Element:
        if (position.is_position) {
          if (index++ == position.index) {
            out.push_back(element);
            return true;
          }
        } else if (element.type == BsonType::Document) {
          if (!push_field(element, segment, out)) return false;
        }
        break;
    }
  }
}

// The values at `path` in the encoded document; false when damaged bytes
// (or a position too large for 64 bits against an array) stop the walk.
bool raw_walk(const RawValue& root, std::string_view path, RawPathValues& out) {
  PathSegments segments(path);
  out.clear();
  if (!push_field(root, *segments.next(), out)) return false;
  RawPathValues next;
  while (const std::optional<std::string_view> segment = segments.next()) {
    const ArrayPosition position = array_position(*segment);
    next.clear();
    for (const RawValue& entry : out) {
      if (entry.type == BsonType::Document && entry.data) {
        if (!push_field(entry, *segment, next)) return false;
      } else if (entry.type == BsonType::Array && entry.data) {
        if (position.overflow) return false;
        if (!step_into_array(entry, *segment, position, next)) return false;
      } else {
        next.push_back(kMissing);
      }
    }
    out.swap(next);
  }
  return true;
}

// Fixed-size kinds and strings: the values equality can decide on the
// encoded bytes without building anything (all but Undefined, which equality
// leaves to the host).
bool is_plain_scalar(BsonType type) {
  return type == BsonType::String ||
         (type != BsonType::Undefined && raw_detail::fixed_size(type) != raw_detail::kBad);
}

// The operand of a clause that is plain equality with a plain scalar (the
// operand itself, or the value of a lone $eq), else null.
const Value* plain_equality_operand(const Value& operand) {
  if (const Document* operators = operand.as_document()) {
    if (operators->size() != 1 || operators->at(0).name != "$eq") return nullptr;
    const Value& wanted = operators->at(0).value;
    return is_plain_scalar(wanted.type()) ? &wanted : nullptr;
  }
  return is_plain_scalar(operand.type()) ? &operand : nullptr;
}

std::string_view raw_text(const RawValue& raw) {
  return {reinterpret_cast<const char*>(raw.data) + 4, raw.size - 5};
}

// Whether decode_raw_value would accept this plain scalar.
bool plain_scalar_decodes(const RawValue& raw) {
  if (raw.type == BsonType::String) return valid_utf8(raw_text(raw));
  if (raw.type == BsonType::Boolean) return *raw.data <= 1;
  return true;
}

bool plain_scalar_equals(const RawValue& raw, const Value& wanted) {
  if (raw.type == BsonType::String || wanted.is_string()) {
    const std::string* text = wanted.as_string();
    return raw.type == BsonType::String && text && raw_text(raw) == *text;
  }
  const std::optional<Value> value = decode_raw_value(raw);
  return value && query_values_equal(*value, wanted) == true;
}

// match_equality on plain scalar values at the path, answered on the bytes; none
// when a candidate is of another kind (arrays and documents included).
std::optional<Outcome<bool>> plain_equality(const RawPathValues& raw, const Value& wanted) {
  bool missing = false;
  for (const RawValue& r : raw) {
    if (!r.data) {
      missing = true;
    } else if (!is_plain_scalar(r.type)) {
      return std::nullopt;
    }
  }
  // As on the decoding path: every candidate must decode first.
  for (const RawValue& r : raw) {
    if (r.data && !plain_scalar_decodes(r)) return unsupported;
  }
  if (missing && wanted.is_null()) return true;
  for (const RawValue& r : raw) {
    if (r.data && plain_scalar_equals(r, wanted)) return true;
  }
  return false;
}

// The pattern and options of a clause that is a lone regular expression: a
// regular-expression operand, or an operator document of $regex alone or
// with valid $options.
struct RegexClause {
  const Value* pattern = nullptr;
  const Value* options = nullptr;
};

std::optional<RegexClause> lone_regex_operand(const Value& operand) {
  if (operand.is<Regex>()) return RegexClause{&operand, nullptr};
  const Document* operators = operand.as_document();
  if (!operators || operators->empty() || operators->size() > 2) return std::nullopt;
  const Value* pattern = operators->get("$regex");
  const Value* options = operators->get("$options");
  if (!pattern || operators->size() != (options ? 2u : 1u) || !options_are_valid(*operators)) {
    return std::nullopt;
  }
  return RegexClause{pattern, options};
}

// match_regex_values on plain scalar values at the path, searching the encoded
// strings in place; none when a candidate is of another kind.
std::optional<Outcome<bool>> plain_regex(const RawPathValues& raw, const RegexClause& clause,
                                         QueryRegexes& regexes) {
  for (const RawValue& r : raw) {
    if (r.data && !is_plain_scalar(r.type)) return std::nullopt;
  }
  for (const RawValue& r : raw) {
    if (r.data && !plain_scalar_decodes(r)) return unsupported;
  }
  const CompiledRegex* re = regexes.get(*clause.pattern, clause.options);
  if (!re) return unsupported;
  for (const RawValue& r : raw) {
    if (!r.data || r.type != BsonType::String) continue;
    const std::expected<bool, RegexError> found = regex_test(*re, raw_text(r));
    if (!found) return unsupported;
    if (*found) return true;
  }
  return false;
}

// One document under test: the clauses of the filter against its bytes, and
// the root that $expr reads.
class RawMatch final : public EncodedRoot {
 public:
  RawMatch(std::string_view bytes, const Document& variables, QueryRegexes& regexes,
           RawFields& fields)
      : root_{BsonType::Document, reinterpret_cast<const std::uint8_t*>(bytes.data()),
              bytes.size()},
        bytes_(bytes),
        variables_(variables),
        regexes_(regexes),
        fields_(fields) {}

  Outcome<bool> filter(const Document& filter) {
    for (const Field& clause : filter) {
      const Outcome<bool> r = this->clause(clause.name, clause.value);
      if (r != true) return r;
    }
    return true;
  }

  std::optional<Value> value_at(std::string_view path) const override {
    PathSegments segments(path);
    RawValue found;
    Lookup lookup = top_level_field(*segments.next(), found);
    if (lookup == Lookup::Found) lookup = descend(found, segments, found);
    if (lookup == Lookup::Missing) return std::nullopt;
    if (lookup == Lookup::Found) {
      if (std::optional<Value> value = decode_raw_value(found)) return value;
    }
    // Not reached for a document that decodes; the decoded document answers
    // all the same.
    const Value* in_whole = get_path(whole(), path);
    return in_whole ? std::optional<Value>(*in_whole) : std::nullopt;
  }

  const Document& whole() const override {
    const Document* document = decoded();
    check_invariant(document != nullptr, "a document checked to decode did not decode");
    return *document;
  }

 private:
  Outcome<bool> clause(std::string_view name, const Value& operand) {
    if (!name.starts_with('$')) return field(name, operand);
    if (const std::optional<LogicalOp> op = logical_op(name)) {
      return match_logical(*op, operand, [this](const Document& sub) { return filter(sub); });
    }
    if (name == "$comment") return true;
    if (name == "$expr") {
      if (!document_decodes()) return unsupported;
      if (const std::optional<Outcome<bool>> r = path_comparison(operand)) return *r;
      return match_expr(ExprRoot(*this), operand, variables_);
    }
    if (name == "$jsonSchema") {
      const Document* document = decoded();
      if (!document) return unsupported;
      return match_clause(*document, name, operand, variables_, regexes_);
    }
    return unsupported;
  }

  // $expr of one comparison whose arguments are constants and field paths
  // of the document, its most common shape: decided on the values the paths
  // reach by the comparison the evaluator makes, without the evaluator's
  // general walk. None for any other expression.
  std::optional<Outcome<bool>> path_comparison(const Value& expression) const {
    const Document* call = expression.as_document();
    if (!call || call->size() != 1) return std::nullopt;
    const std::optional<expr::Relation> relation = expr::relation_named(call->at(0).name);
    const Array* args = call->at(0).value.as_array();
    if (!relation || !args || args->size() != 2) return std::nullopt;
    std::array<std::optional<Value>, 2> slots;
    std::array<const Value*, 2> values{};
    for (std::size_t i = 0; i < 2; ++i) {
      const Value& arg = (*args)[i];
      values[i] = constant_expression(arg);
      if (values[i]) continue;
      const std::string* text = arg.as_string();
      if (!text || text->starts_with("$$")) return std::nullopt;
      slots[i] = value_at(std::string_view(*text).substr(1));
      if (!slots[i]) slots[i] = Value(Null{});  // a missing field reads as Null
      values[i] = &*slots[i];
    }
    return match_expr_value(expr::relate(*values[0], *values[1], *relation));
  }

  Outcome<bool> field(std::string_view path, const Value& operand) {
    RawPathValues raw;
    if (!raw_walk(root_, path, raw)) return unsupported;
    if (const Value* wanted = plain_equality_operand(operand)) {
      if (const std::optional<Outcome<bool>> r = plain_equality(raw, *wanted)) return *r;
    } else if (const std::optional<RegexClause> regex = lone_regex_operand(operand)) {
      if (const std::optional<Outcome<bool>> r = plain_regex(raw, *regex, regexes_)) return *r;
    }
    // Decode every present candidate first: `path_values` points into
    // `values`, which must not grow after that.
    absl::InlinedVector<Value, 4> values;
    values.reserve(raw.size());
    for (const RawValue& r : raw) {
      if (!r.data) continue;
      std::optional<Value> v = decode_raw_value(r);
      if (!v) return unsupported;
      values.push_back(std::move(*v));
    }
    PathValues path_values;
    path_values.reserve(raw.size());
    std::size_t next_value = 0;
    for (const RawValue& r : raw) path_values.push_back(r.data ? &values[next_value++] : nullptr);
    return match_field_operators(path_values, operand, regexes_);
  }

  // Whether the whole document decodes, checked once without building it;
  // the quick check also notes the top-level fields for $expr's paths.
  bool document_decodes() {
    if (decode_tried_) return decoded_.has_value();
    if (decodes_) return *decodes_;
    fields_.clear();
    fields_noted_ = plainly_decodes(root_.data, root_.size, fields_);
    decodes_ = fields_noted_ || decodes(bytes_);
    return *decodes_;
  }

  // The top-level field of that name (the last of a repeated name).
  Lookup top_level_field(std::string_view name, RawValue& out) const {
    if (!fields_noted_) return find_field(root_, name, Repeated::Last, out);
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
      if (it->first == name) {
        out = it->second;
        return Lookup::Found;
      }
    }
    return Lookup::Missing;
  }

  // The whole document decoded, once; null when it does not decode.
  const Document* decoded() const {
    if (!decode_tried_) {
      decode_tried_ = true;
      std::expected<Document, BsonError> doc = decode_document(bytes_);
      if (doc) decoded_ = std::move(*doc);
    }
    return decoded_ ? &*decoded_ : nullptr;
  }

  const RawValue root_;
  const std::string_view bytes_;
  const Document& variables_;
  QueryRegexes& regexes_;
  std::optional<bool> decodes_;
  // The top-level fields, noted by the quick check when it passed.
  bool fields_noted_ = false;
  RawFields& fields_;
  // Decoded on demand, also through the const reads of EncodedRoot.
  mutable bool decode_tried_ = false;
  mutable std::optional<Document> decoded_;
};

const Document& no_variables() {
  static const Document kNone;
  return kNone;
}

}  // namespace

RawMatcher::RawMatcher(const Document& filter) : RawMatcher(filter, no_variables()) {}

RawMatcher::RawMatcher(const Document& filter, const Document& variables)
    : filter_(filter), variables_(variables) {}

Outcome<bool> RawMatcher::matches(std::string_view bytes) {
  return RawMatch(bytes, variables_, regexes_, top_level_).filter(filter_);
}

MatchResult matches_raw(std::string_view bytes, const Document& filter,
                        const Document& variables) {
  return RawMatcher(filter, variables).matches(bytes);
}

MatchResult matches_raw(std::string_view bytes, const Document& filter) {
  return RawMatcher(filter).matches(bytes);
}

}  // namespace orvandel::core
