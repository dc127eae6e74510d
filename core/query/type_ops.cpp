/*
 * Decides whether values have one of the requested BSON types, using one table of names and codes.
 * match_type first puts each operand through is_valid_type_operand, then tests candidates with
 * value_has_type. That function compares the operand with the value's own table row and, through
 * type_alias_matches, with the "number" alias. An operand it cannot read gives false, not an
 * error.
 */
#include "core/query/type_ops.hpp"

#include <array>
#include <cmath>
#include <span>

#include "core/numeric.hpp"

namespace orvandel::core {
namespace {

struct TypeEntry {
  BsonType type;
  std::string_view name;
  std::int64_t code;
};

// entry_of falls back to the first row, so a kind added to BsonType without a row here would be
// treated as "double".
constexpr std::array<TypeEntry, 21> kTypes{{
    {BsonType::Double, "double", 1},
    {BsonType::String, "string", 2},
    {BsonType::Document, "object", 3},
    {BsonType::Array, "array", 4},
    {BsonType::Binary, "binData", 5},
    {BsonType::Undefined, "undefined", 6},
    {BsonType::ObjectId, "objectId", 7},
    {BsonType::Boolean, "bool", 8},
    {BsonType::DateTime, "date", 9},
    {BsonType::Null, "null", 10},
    {BsonType::RegularExpression, "regex", 11},
    {BsonType::DbPointer, "dbPointer", 12},
    {BsonType::JavaScriptCode, "javascript", 13},
    {BsonType::Symbol, "symbol", 14},
    {BsonType::JavaScriptCodeWithScope, "javascriptWithScope", 15},
    {BsonType::Int32, "int", 16},
    {BsonType::Timestamp, "timestamp", 17},
    {BsonType::Int64, "long", 18},
    {BsonType::Decimal128, "decimal", 19},
    {BsonType::MinKey, "minKey", -1},
    {BsonType::MaxKey, "maxKey", 127},
}};

constexpr std::string_view kNumberAlias = "number";

const TypeEntry& entry_of(BsonType type) {
  for (const TypeEntry& e : kTypes) {
    if (e.type == type) return e;
  }
  return kTypes[0];  // unreachable: every BsonType has an entry
}

bool is_valid_code(std::int64_t code) {
  for (const TypeEntry& e : kTypes) {
    if (e.code == code) return true;
  }
  return false;
}

// The code a numeric type operand stands for; none for a Double with a
// fractional part and for non-numeric type operands.
std::optional<std::int64_t> type_operand_code(const Value& spec) {
  switch (spec.type()) {
    case BsonType::Int32:
      return spec.get<std::int32_t>();
    case BsonType::Int64:
      return spec.get<std::int64_t>();
    case BsonType::Double: {
      const double d = spec.get<double>();
      // 2.0 gives code 2 and 2.5 gives none. NaN and the infinities skip this test and go on to
      // saturating_i64, which is why is_valid_type_operand refuses them before it calls this
      // function.
      if (std::isfinite(d) && std::trunc(d) != d) return std::nullopt;
      return saturating_i64(d);
    }
    default:
      return std::nullopt;
  }
}

}  // namespace

bool type_alias_matches(const Value& value, std::optional<std::string_view> name,
                        std::optional<std::int64_t> code) {
  const BsonType t = value.type();
  // Only Int64 and Decimal128 are checked against their table row here. An Int32 or Double can
  // match only through "number" below; value_has_type compares their own names and codes itself.
  if (t == BsonType::Int64 || t == BsonType::Decimal128) {
    const TypeEntry& e = entry_of(t);
    if ((name && *name == e.name) || (code && *code == e.code)) return true;
  }
  return value.is_number() && name && *name == kNumberAlias;
}

bool value_has_type(const Value& value, const Value& type_operand) {
  const TypeEntry& e = entry_of(value.type());
  if (const std::string* name = type_operand.as_string()) {
    return type_alias_matches(value, *name, std::nullopt) || *name == e.name;
  }
  const std::optional<std::int64_t> code = type_operand_code(type_operand);
  if (!code) return false;
  return type_alias_matches(value, std::nullopt, code) || *code == e.code;
}

bool is_valid_type_operand(const Value& type_operand) {
  if (const std::string* name = type_operand.as_string()) {
    if (*name == kNumberAlias) return true;
    for (const TypeEntry& e : kTypes) {
      if (e.name == *name) return true;
    }
    return false;
  }
  // Checked ahead of the conversion, since an infinite operand would otherwise come back as a
  // saturated integer instead of none.
  if (const double* d = type_operand.get_if<double>()) {
    if (!std::isfinite(*d) || std::trunc(*d) != *d) return false;
  }
  const std::optional<std::int64_t> code = type_operand_code(type_operand);
  return code && is_valid_code(*code);
}

Outcome<bool> match_type(const PathValues& path_values, const Value& value) {
  const Array* list = value.as_array();
  // A single operand is viewed as a list of one, so both forms share the loops below without
  // copying.
  const std::span<const Value> specs =
      list ? std::span<const Value>(*list) : std::span<const Value>(&value, 1);
  // All operands are checked before any candidate is tested, so ["int", "nope"] is unsupported
  // even for an Int32 value. An empty list passes, and the predicate below then returns false for
  // every value.
  for (const Value& spec : specs) {
    if (!is_valid_type_operand(spec)) return unsupported;
  }
  return first_decisive(path_values, [&specs](const Value& v) {
    for (const Value& spec : specs) {
      if (value_has_type(v, spec)) return true;
    }
    return false;
  });
}

}  // namespace orvandel::core
