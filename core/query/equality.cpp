/*
 * Decides whether stored values equal a query operand, answering true, false or unsupported.
 * query_values_equal is the recursive core: it picks a comparison by the operand's kind, and the
 * document and array helpers call it back for each nested pair. match_equality applies it to the
 * candidates found at a path, and match_implicit_equality sends a Regex operand to pattern
 * matching instead.
 */
#include "core/query/equality.hpp"

#include <algorithm>

namespace orvandel::core {
namespace {

// Kinds whose equality the matcher leaves to the host whenever they meet a
// value of another kind.
bool is_opaque_operand(BsonType t) {
  switch (t) {
    case BsonType::RegularExpression:
    case BsonType::JavaScriptCode:
    case BsonType::JavaScriptCodeWithScope:
    case BsonType::Symbol:
    case BsonType::Undefined:
    case BsonType::DbPointer:
      return true;
    default:
      return false;
  }
}

bool is_numeric(BsonType t) {
  return t == BsonType::Double || t == BsonType::Int32 || t == BsonType::Int64 ||
         t == BsonType::Decimal128;
}

Outcome<bool> documents_equal_in_order(const Document& a, const Document& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Field& fa = a.at(i);
    const Field& fb = b.at(i);
    if (fa.name != fb.name) return false;
    const Outcome<bool> r = query_values_equal(fa.value, fb.value);
    // False and unsupported both end the loop, so field order can change the answer. With equal
    // regular expressions in b, {a: 1, b: /x/} against {a: 2, b: /x/} is false at a, but with b
    // stored first it is unsupported.
    if (r != true) return r;
  }
  return true;
}

Outcome<bool> arrays_equal(const Array& a, const Array& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const Outcome<bool> r = query_values_equal(a[i], b[i]);
    if (r != true) return r;
  }
  return true;
}

Outcome<bool> numbers_equal(const Value& a, const Value& b) {
  // The condition asks whether the fast path gave an answer, not whether the numbers are equal.
  if (const Outcome<Order> fast = cmp_numbers_fast(a, b)) return *fast == Order::Equal;
  const std::optional<ExactNumber> x = exact_number_repr(a);
  const std::optional<ExactNumber> y = exact_number_repr(b);
  // A number without an exact form makes the result false, not unsupported.
  return x && y && exact_reprs_equal(*x, *y);
}

// Same kind, neither Document nor Array nor number.
Outcome<bool> same_kind_scalars_equal(const Value& a, const Value& b) {
  switch (a.type()) {
    case BsonType::RegularExpression:
    case BsonType::Undefined:
    case BsonType::DbPointer:
      return unsupported;
    case BsonType::JavaScriptCode:
      return a.get<JavaScriptCode>().code == b.get<JavaScriptCode>().code;
    case BsonType::Symbol:
      return a.get<Symbol>().symbol == b.get<Symbol>().symbol;
    case BsonType::JavaScriptCodeWithScope: {
      const auto& x = a.get<JavaScriptCodeWithScope>();
      const auto& y = b.get<JavaScriptCodeWithScope>();
      // The scope compares structurally, in any field order.
      return x.code == y.code && x.scope == y.scope;
    }
    case BsonType::Boolean:
      return a.get<bool>() == b.get<bool>();
    case BsonType::String:
      return a.get<std::string>() == b.get<std::string>();
    case BsonType::Null:
    case BsonType::MinKey:
    case BsonType::MaxKey:
      // These kinds have a single value each, so the same kind is enough.
      return true;
    case BsonType::Timestamp:
      return a.get<Timestamp>() == b.get<Timestamp>();
    case BsonType::Binary:
      return a.get<Binary>() == b.get<Binary>();
    case BsonType::ObjectId:
      return a.get<ObjectId>() == b.get<ObjectId>();
    case BsonType::DateTime:
      return a.get<DateTime>() == b.get<DateTime>();
    default:
      return false;
  }
}

}  // namespace

Outcome<bool> query_values_equal(const Value& candidate, const Value& operand) {
  if (const Document* b = operand.as_document()) {
    const Document* a = candidate.as_document();
    return a ? documents_equal_in_order(*a, *b) : false;
  }
  if (const Array* b = operand.as_array()) {
    const Array* a = candidate.as_array();
    return a ? arrays_equal(*a, *b) : false;
  }
  const BsonType ta = candidate.type();
  const BsonType tb = operand.type();
  // Must come before the same-kind test: Int32 5 and Double 5.0 differ in kind, and two Int32
  // values would fall into the default case there and never be equal.
  if (is_numeric(ta) && is_numeric(tb)) return numbers_equal(candidate, operand);
  if (ta == tb) return same_kind_scalars_equal(candidate, operand);
  // Only the operand's kind counts: a String candidate against a Symbol operand is unsupported, a
  // Symbol candidate against a String operand is false.
  if (is_opaque_operand(tb)) return unsupported;
  return false;
}

bool exact_reprs_equal(const ExactNumber& x, const ExactNumber& y) {
  using Kind = ExactNumber::Kind;
  // Two NaN forms have the same kind, so the kind test below would let them through.
  if (x.kind == Kind::NaN || y.kind == Kind::NaN) return false;
  if (x.kind != y.kind) return false;
  switch (x.kind) {
    case Kind::Infinity:
      return x.sign == y.sign;
    case Kind::Zero:
      return true;
    default:
      // Compares the parts as they stand, so both forms must be reduced alike: digits 10 with
      // exponent -1 would not equal digits 1 with exponent 0.
      return x.sign == y.sign && x.exponent == y.exponent && x.digits == y.digits;
  }
}

Outcome<bool> match_equality(const PathValues& path_values, const Value& operand) {
  // Nothing compared with a Null operand is unsupported, so a missing
  // candidate decides wherever it stands.
  if (operand.is_null() && std::ranges::find(path_values, nullptr) != path_values.end()) {
    return true;
  }
  return first_decisive(path_values,
                        [&operand](const Value& v) { return query_values_equal(v, operand); });
}

Outcome<bool> match_implicit_equality(const PathValues& path_values, const Value& operand,
                                      QueryRegexes& regexes) {
  // Must be caught first, since match_equality would compare the expression as a value and not as
  // a pattern.
  if (operand.is<Regex>()) return match_regex_values(path_values, operand, nullptr, regexes);
  return match_equality(path_values, operand);
}

// Looks one level into each Document: [{$gt: 1}] gives true, [{a: {$gt: 1}}] gives false.
bool has_dollar_keys(const Array& values) {
  for (const Value& v : values) {
    if (const Document* d = v.as_document()) {
      for (const Field& f : *d) {
        if (f.name.starts_with('$')) return true;
      }
    }
  }
  return false;
}

}  // namespace orvandel::core
