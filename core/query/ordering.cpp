#include "core/query/ordering.hpp"

#include <algorithm>

namespace orvandel::core {
namespace {

CmpOutcome three_way(auto a, auto b) {
  if (a < b) return CmpOutcome::Less;
  if (b < a) return CmpOutcome::Greater;
  return CmpOutcome::Equal;
}

CmpOutcome bytes_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare is unsigned bytewise
  return c < 0 ? CmpOutcome::Less : (c > 0 ? CmpOutcome::Greater : CmpOutcome::Equal);
}

// Both ways through value_less_than: Less, Greater, Equal, or Unsupported.
CmpOutcome both_ways(const Value& a, const Value& b) {
  switch (value_less_than(a, b)) {
    case LessOutcome::True:
      return CmpOutcome::Less;
    case LessOutcome::Unsupported:
      return CmpOutcome::Unsupported;
    default:
      break;
  }
  switch (value_less_than(b, a)) {
    case LessOutcome::True:
      return CmpOutcome::Greater;
    case LessOutcome::Unsupported:
      return CmpOutcome::Unsupported;
    default:
      return CmpOutcome::Equal;
  }
}

CmpOutcome compare_arrays_query(const Array& a, const Array& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const CmpOutcome c = both_ways(a[i], b[i]);
    if (c != CmpOutcome::Equal) return c;
  }
  return three_way(a.size(), b.size());
}

bool is_text_like_or_opaque(BsonType t) {
  switch (t) {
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

}  // namespace

bool ordering_is_gt(CmpOutcome c) { return c == CmpOutcome::Greater; }
bool ordering_is_ge(CmpOutcome c) { return c == CmpOutcome::Greater || c == CmpOutcome::Equal; }
bool ordering_is_lt(CmpOutcome c) { return c == CmpOutcome::Less; }
bool ordering_is_le(CmpOutcome c) { return c == CmpOutcome::Less || c == CmpOutcome::Equal; }

std::optional<std::string_view> string_like_text(const Value& value) {
  switch (value.type()) {
    case BsonType::String:
      return value.get<std::string>();
    case BsonType::JavaScriptCode:
      return value.get<JavaScriptCode>().code;
    case BsonType::JavaScriptCodeWithScope:
      return value.get<JavaScriptCodeWithScope>().code;
    case BsonType::Symbol:
      return value.get<Symbol>().symbol;
    default:
      return std::nullopt;
  }
}

CmpOutcome query_compare(const Value& a, const Value& b) {
  const BsonType ta = a.type();
  const BsonType tb = b.type();
  if (ta == BsonType::Boolean || tb == BsonType::Boolean) {
    if (ta != tb) return CmpOutcome::Incomparable;
    return three_way(a.get<bool>(), b.get<bool>());
  }
  const CmpOutcome fast = cmp_numbers_fast(a, b);
  if (fast != CmpOutcome::Unsupported) return fast;
  if (a.is_number() && b.is_number()) {
    const std::optional<ExactNumber> x = exact_number_repr(a);
    const std::optional<ExactNumber> y = exact_number_repr(b);
    if (x && y) return cmp_exact_reprs(*x, *y);
  }
  if (ta == BsonType::Document || tb == BsonType::Document) {
    if (ta != tb) return CmpOutcome::Incomparable;
    return both_ways(a, b);
  }
  if (ta == BsonType::Array || tb == BsonType::Array) {
    if (ta != tb) return CmpOutcome::Incomparable;
    return compare_arrays_query(a.get<Array>(), b.get<Array>());
  }
  if (is_text_like_or_opaque(ta) || is_text_like_or_opaque(tb)) {
    const std::optional<std::string_view> t = string_like_text(a);
    const std::optional<std::string_view> u = string_like_text(b);
    if (!t || !u) return CmpOutcome::Incomparable;
    return bytes_order(*t, *u);
  }
  if (ta != tb) return CmpOutcome::Incomparable;
  switch (ta) {
    case BsonType::String:
      return bytes_order(a.get<std::string>(), b.get<std::string>());
    case BsonType::Binary:
      return bytes_order(a.get<Binary>().bytes, b.get<Binary>().bytes);
    case BsonType::Timestamp: {
      const Timestamp& x = a.get<Timestamp>();
      const Timestamp& y = b.get<Timestamp>();
      const CmpOutcome c = three_way(x.time, y.time);
      return c != CmpOutcome::Equal ? c : three_way(x.increment, y.increment);
    }
    case BsonType::ObjectId:
      return three_way(a.get<ObjectId>(), b.get<ObjectId>());
    case BsonType::DateTime:
      return three_way(a.get<DateTime>().millis, b.get<DateTime>().millis);
    default:
      return CmpOutcome::Incomparable;
  }
}

MatchResult match_ordering(const Candidates& candidates, const Value& operand,
                           OrderingPredicate predicate) {
  // Incomparable outcomes are passed over; the predicates never see them.
  return first_decisive(candidates, [&](const Value& v) {
    const CmpOutcome c = query_compare(v, operand);
    if (c == CmpOutcome::Unsupported) return MatchResult::Unsupported;
    return match_if(c != CmpOutcome::Incomparable && predicate(c));
  });
}

}  // namespace orvandel::core
