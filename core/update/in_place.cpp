#include "core/update/in_place.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "core/bson/codec.hpp"
#include "core/query/raw_reader.hpp"
#include "core/query/raw_value.hpp"
#include "core/update/operators.hpp"

namespace orvandel::core {

namespace {

// A name that addresses one top-level field other than `_id` in every
// operator, and that the diff records under itself alone (an all-digit name
// would also be listed among the disambiguated paths).
bool plain_top_level_name(std::string_view name) {
  if (name.empty() || name == "_id" || name.front() == '$') return false;
  if (name.find('.') != std::string_view::npos) return false;
  return name.find_first_not_of("0123456789") != std::string_view::npos;
}

bool fixed_width(BsonType type) {
  switch (type) {
    case BsonType::Double:
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::Boolean:
    case BsonType::DateTime:
    case BsonType::ObjectId:
      return true;
    default:
      return false;
  }
}

bool increment_operand(const Value& v) {
  return v.is<std::int32_t>() || v.is<std::int64_t>() || v.is<double>();
}

void put_little_endian(std::uint64_t bits, int width, std::uint8_t* out) {
  for (int i = 0; i < width; ++i) out[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// Writes the encoding of `v`, a value of a fixed-width type, at `out`.
void overwrite_value(const Value& v, std::uint8_t* out) {
  if (const auto* d = v.get_if<double>()) {
    put_little_endian(std::bit_cast<std::uint64_t>(*d), 8, out);
  } else if (const auto* i = v.get_if<std::int32_t>()) {
    put_little_endian(static_cast<std::uint32_t>(*i), 4, out);
  } else if (const auto* l = v.get_if<std::int64_t>()) {
    put_little_endian(static_cast<std::uint64_t>(*l), 8, out);
  } else if (const auto* t = v.get_if<DateTime>()) {
    put_little_endian(static_cast<std::uint64_t>(t->millis), 8, out);
  } else if (const auto* b = v.get_if<bool>()) {
    out[0] = *b ? 1 : 0;
  } else if (const auto* oid = v.get_if<ObjectId>()) {
    std::memcpy(out, oid->bytes.data(), oid->bytes.size());
  }
}

// Whether the value equals itself under operator==: it holds no NaN double
// at any depth. Code with scope is not looked into and counts as not.
bool equals_itself(const RawValue& value) {
  if (value.type == BsonType::Double) {
    double d = 0;
    std::memcpy(&d, value.data, sizeof d);
    return !std::isnan(d);
  }
  if (value.type == BsonType::JavaScriptCodeWithScope) return false;
  if (!value.is_container()) return true;
  auto reader = RawElementReader::open(value);
  if (!reader) return false;
  std::string_view name;
  RawValue element;
  while (reader->next(name, element) == RawElementReader::Step::Element) {
    if (!equals_itself(element)) return false;
  }
  return true;
}

}  // namespace

std::optional<InPlaceUpdate> InPlaceUpdate::plan(const Document& update) {
  InPlaceUpdate out;
  for (const Field& entry : update) {
    const bool increment = entry.name == "$inc";
    if (!increment && entry.name != "$set") return std::nullopt;
    const Document* operand = entry.value.as_document();
    if (operand == nullptr || operand->empty()) return std::nullopt;
    for (const Field& f : *operand) {
      if (!plain_top_level_name(f.name)) return std::nullopt;
      if (increment ? !increment_operand(f.value) : !fixed_width(f.value.type())) {
        return std::nullopt;
      }
      if (std::find(out.fields_.begin(), out.fields_.end(), f.name) != out.fields_.end()) {
        return std::nullopt;
      }
      out.fields_.push_back(f.name);
      out.changes_.push_back(Change{increment, f.value});
    }
  }
  if (out.fields_.empty()) return std::nullopt;
  return out;
}

std::optional<InPlacePatch> InPlaceUpdate::apply(std::string_view stored) const {
  // Exact decoding makes the stored bytes the encoding of the document the
  // general route would decode, so that overwriting values in them is
  // encoding its result; it also rules out repeated names, under which
  // Document's operator== and the diff read differently.
  if (!decodes_exactly(stored)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stored.data());
  auto reader = RawElementReader::open(bytes, stored.size());
  if (!reader || reader->size() != stored.size()) return std::nullopt;

  std::vector<RawValue> found(fields_.size());
  std::optional<Value> id;
  std::string_view name;
  RawValue value;
  while (reader->next(name, value) == RawElementReader::Step::Element) {
    // A document holding a NaN never equals itself, so the general route
    // counts every write of it as a modification; it is left to that route.
    if (!equals_itself(value)) return std::nullopt;
    if (!id) {
      // `_id` first, as the general route stores it.
      if (name != "_id") return std::nullopt;
      id = decode_raw_value(value);
      if (!id) return std::nullopt;
      continue;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (name == fields_[i]) found[i] = value;
    }
  }
  if (!id) return std::nullopt;

  InPlacePatch patch;
  patch.document.assign(stored);
  std::vector<std::pair<std::string_view, Value>> updated;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (found[i].data == nullptr) return std::nullopt;
    auto current = decode_raw_value(found[i]);
    if (!current) return std::nullopt;
    const Change& change = changes_[i];
    Outcome<Value> next =
        change.increment ? inc_mul_value(*current, change.operand, false) : change.operand;
    // A change of type would change the document's length.
    if (!next || next->type() != current->type() || !fixed_width(next->type())) {
      return std::nullopt;
    }
    if (!(*next == *current)) patch.modified = true;
    if (identical(*next, *current)) continue;
    overwrite_value(*next, reinterpret_cast<std::uint8_t*>(patch.document.data()) +
                                (found[i].data - bytes));
    updated.emplace_back(fields_[i], std::move(*next));
  }

  // The diff lists changed fields in byte order of their names.
  std::sort(updated.begin(), updated.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  Document updated_fields;
  for (auto& [field, v] : updated) updated_fields.append(std::string(field), std::move(v));
  patch.description.append("updatedFields", std::move(updated_fields));
  patch.description.append("removedFields", Array{});
  patch.description.append("truncatedArrays", Array{});
  patch.id = std::move(*id);
  return patch;
}

}  // namespace orvandel::core
