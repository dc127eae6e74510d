/*
 * Compares numeric bounds and builds byte keys for values. append_canonical writes a tag and
 * passes each nested value to append_part, which calls canonical_value_key again for a buffer of
 * its own. A failure at any depth travels up as false, and the half-written buffer is dropped.
 */
#include "core/query/schema_support.hpp"

#include "core/sortkey.hpp"

namespace orvandel::core {
namespace {

// Writes the low 32 bits, high byte first: 258 becomes 00 00 01 02.
void append_u32_be(Bytes& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

bool append_sort_key(Bytes& out, const Value& value) {
  const Outcome<SortKey> key = encode_sort_key(value);
  if (!key) return false;
  out.append(*key);
  return true;
}

// The part is built in its own buffer because its length must precede its bytes. Without that
// prefix, neighbouring parts could run together and different arrays share a key.
bool append_part(Bytes& out, const Value& value) {
  const std::optional<Bytes> part = canonical_value_key(value);
  if (!part) return false;
  append_u32_be(out, part->size());
  out.append(*part);
  return true;
}

bool append_canonical(Bytes& out, const Value& value) {
  if (value.is_number()) {
    out.push_back('n');
    return append_sort_key(out, value);
  }
  if (const Array* elements = value.as_array()) {
    out.push_back('a');
    for (const Value& element : *elements) {
      if (!append_part(out, element)) return false;
    }
    return true;
  }
  if (const Document* document = value.as_document()) {
    out.push_back('d');
    for (const Field& field : *document) {
      append_u32_be(out, field.name.size());
      out.append(field.name);
      if (!append_part(out, field.value)) return false;
    }
    return true;
  }
  out.push_back('s');
  return append_sort_key(out, value);
}

}  // namespace

Order schema_number_cmp(const Value& a, const Value& b) {
  switch (b.type()) {
    case BsonType::Double:
    case BsonType::Int32:
    case BsonType::Int64:
      break;
    default:
      return Order::Incomparable;
  }
  return compare_scalars(a, b).value_or(Order::Incomparable);
}

std::optional<Bytes> canonical_value_key(const Value& value) {
  Bytes out;
  if (!append_canonical(out, value)) return std::nullopt;
  return out;
}

}  // namespace orvandel::core
