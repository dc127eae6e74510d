#include "core/query/raw_matcher.hpp"

#include <optional>

#include "core/bson/codec.hpp"
#include "core/query/candidates.hpp"
#include "core/query/logical.hpp"
#include "core/query/matcher.hpp"
#include "core/query/raw_reader.hpp"
#include "core/query/raw_value.hpp"

namespace orvandel::core {
namespace {

// A reference into the bytes; a null `data` marks a missing entry.
using RawCandidates = absl::InlinedVector<RawValue, 4>;

constexpr RawValue kMissing{};

enum class Lookup : std::uint8_t { Found, Missing, Corrupt };

// The first element of the document or array named `name`.
Lookup find_field(const RawValue& container, std::string_view name, RawValue& out) {
  std::optional<RawElementReader> reader = RawElementReader::open(container);
  if (!reader) return Lookup::Corrupt;
  std::string_view element_name;
  while (true) {
    switch (reader->next(element_name, out)) {
      case RawElementReader::Step::Element:
        if (element_name == name) return Lookup::Found;
        break;
      case RawElementReader::Step::End:
        return Lookup::Missing;
      case RawElementReader::Step::Corrupt:
        return Lookup::Corrupt;
    }
  }
}

// Appends the field `name` of `container`, or missing; false on damage.
bool push_field(const RawValue& container, std::string_view name, RawCandidates& out) {
  RawValue found;
  switch (find_field(container, name, found)) {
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
bool step_into_array(const RawValue& array, std::string_view segment,
                     const ArrayPosition& position, RawCandidates& out) {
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

// The candidates of `path` in the encoded document; false when damaged bytes
// (or a position too large for 64 bits against an array) stop the walk.
bool raw_walk(const RawValue& root, std::string_view path, RawCandidates& out) {
  PathSegments segments(path);
  out.clear();
  if (!push_field(root, *segments.next(), out)) return false;
  RawCandidates next;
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

class RawMatch {
 public:
  RawMatch(std::string_view bytes, const Document& variables)
      : root_{BsonType::Document, reinterpret_cast<const std::uint8_t*>(bytes.data()),
              bytes.size()},
        bytes_(bytes),
        variables_(variables) {}

  MatchResult filter(const Document& filter) {
    for (const Field& clause : filter) {
      const MatchResult r = this->clause(clause.name, clause.value);
      if (r != MatchResult::Match) return r;
    }
    return MatchResult::Match;
  }

 private:
  MatchResult clause(std::string_view name, const Value& operand) {
    if (!name.starts_with('$')) return field(name, operand);
    if (const std::optional<LogicalOp> op = logical_op(name)) {
      return match_logical(*op, operand, [this](const Document& sub) { return filter(sub); });
    }
    if (name == "$comment") return MatchResult::Match;
    if (name == "$expr" || name == "$jsonSchema") {
      const Document* document = decoded();
      if (!document) return MatchResult::Unsupported;
      return match_clause(*document, name, operand, variables_);
    }
    return MatchResult::Unsupported;
  }

  MatchResult field(std::string_view path, const Value& operand) {
    RawCandidates raw;
    if (!raw_walk(root_, path, raw)) return MatchResult::Unsupported;
    // Decode every present candidate first: `candidates` points into
    // `values`, which must not grow after that.
    absl::InlinedVector<Value, 4> values;
    values.reserve(raw.size());
    for (const RawValue& r : raw) {
      if (!r.data) continue;
      std::optional<Value> v = decode_raw_value(r);
      if (!v) return MatchResult::Unsupported;
      values.push_back(std::move(*v));
    }
    Candidates candidates;
    candidates.reserve(raw.size());
    std::size_t next_value = 0;
    for (const RawValue& r : raw) candidates.push_back(r.data ? &values[next_value++] : nullptr);
    return match_field_operators(candidates, operand);
  }

  // The whole document decoded, once; null when it does not decode.
  const Document* decoded() {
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
  bool decode_tried_ = false;
  std::optional<Document> decoded_;
};

}  // namespace

MatchResult matches_raw(std::string_view bytes, const Document& filter,
                        const Document& variables) {
  return RawMatch(bytes, variables).filter(filter);
}

MatchResult matches_raw(std::string_view bytes, const Document& filter) {
  const Document no_variables;
  return matches_raw(bytes, filter, no_variables);
}

}  // namespace orvandel::core
