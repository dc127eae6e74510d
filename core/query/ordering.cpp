/*
 * Orders two values for $gt, $gte, $lt and $lte. match_ordering compares each path value it is
 * given with the operand through query_compare and lets a predicate read the result. Values of
 * unrelated types come out Incomparable rather than ranked by type. Inside documents and arrays
 * the comparison moves to value_less_than, where that type bracketing no longer applies.
 */
#include "core/query/ordering.hpp"

#include <algorithm>

namespace orvandel::core {
namespace {

// Needs only operator<, and calls two values Equal when neither is less. A NaN would thus equal
// everything, so floating-point values must not come through here.
Order three_way(auto a, auto b) {
  if (a < b) return Order::Less;
  if (b < a) return Order::Greater;
  return Order::Equal;
}

Order bytes_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char>::compare is unsigned bytewise
  return c < 0 ? Order::Less : (c > 0 ? Order::Greater : Order::Equal);
}

// Both ways through value_less_than: Less, Greater, Equal, or unsupported.
Outcome<Order> both_ways(const Value& a, const Value& b) {
  const Outcome<bool> less = value_less_than(a, b);
  if (!less) return unsupported;
  if (*less) return Order::Less;
  // Asked only when a is not less than b; two negative answers mean Equal.
  const Outcome<bool> greater = value_less_than(b, a);
  if (!greater) return unsupported;
  return *greater ? Order::Greater : Order::Equal;
}

Outcome<Order> compare_arrays_query(const Array& a, const Array& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const Outcome<Order> c = both_ways(a[i], b[i]);
    // An unsupported result also differs from Equal, so it is returned here. [1, 3] against [1, 2,
    // 9] is Greater at index 1; the lengths count only when the common part is equal, so [1, 2] is
    // less than [1, 2, 0].
    if (c != Order::Equal) return c;
  }
  return three_way(a.size(), b.size());
}

// Undefined and DbPointer are listed though string_like_text has no text for them, so a pair
// holding either is Incomparable, even two Undefined values.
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

bool ordering_is_gt(Order c) { return c == Order::Greater; }
bool ordering_is_ge(Order c) { return c == Order::Greater || c == Order::Equal; }
bool ordering_is_lt(Order c) { return c == Order::Less; }
bool ordering_is_le(Order c) { return c == Order::Less || c == Order::Equal; }

// The view points into value and must not outlive it. For code with scope, only the code is given.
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

Outcome<Order> query_compare(const Value& a, const Value& b) {
  const BsonType ta = a.type();
  const BsonType tb = b.type();
  // Once this block is passed neither side is a Boolean. Checking both types first also keeps get
  // from reading a type the value does not hold.
  if (ta == BsonType::Boolean || tb == BsonType::Boolean) {
    if (ta != tb) return Order::Incomparable;
    return three_way(a.get<bool>(), b.get<bool>());
  }
  // No value here only means the fast path did not decide; the exact representations are tried
  // next.
  if (const Outcome<Order> fast = cmp_numbers_fast(a, b)) return fast;
  if (a.is_number() && b.is_number()) {
    const std::optional<ExactNumber> x = exact_number_repr(a);
    const std::optional<ExactNumber> y = exact_number_repr(b);
    if (x && y) return cmp_exact_reprs(*x, *y);
  }
  if (ta == BsonType::Document || tb == BsonType::Document) {
    if (ta != tb) return Order::Incomparable;
    return both_ways(a, b);
  }
  if (ta == BsonType::Array || tb == BsonType::Array) {
    if (ta != tb) return Order::Incomparable;
    return compare_arrays_query(a.get<Array>(), b.get<Array>());
  }
  // Must precede the type equality test, since these types compare with String and each other by
  // text: Symbol "b" against String "a" is Greater.
  if (is_text_like_or_opaque(ta) || is_text_like_or_opaque(tb)) {
    const std::optional<std::string_view> t = string_like_text(a);
    const std::optional<std::string_view> u = string_like_text(b);
    if (!t || !u) return Order::Incomparable;
    return bytes_order(*t, *u);
  }
  if (ta != tb) return Order::Incomparable;
  switch (ta) {
    case BsonType::String:
      return bytes_order(a.get<std::string>(), b.get<std::string>());
    case BsonType::Binary:
      return bytes_order(a.get<Binary>().bytes, b.get<Binary>().bytes);
    case BsonType::Timestamp: {
      const Timestamp& x = a.get<Timestamp>();
      const Timestamp& y = b.get<Timestamp>();
      const Order c = three_way(x.time, y.time);
      // The increment only breaks ties: time 5, increment 1 is Greater than time 4, increment 9.
      return c != Order::Equal ? c : three_way(x.increment, y.increment);
    }
    case BsonType::ObjectId:
      return three_way(a.get<ObjectId>(), b.get<ObjectId>());
    case BsonType::DateTime:
      return three_way(a.get<DateTime>().millis, b.get<DateTime>().millis);
    // Types without a case, Null among them, have no order even against an equal value.
    default:
      return Order::Incomparable;
  }
}

Outcome<bool> match_ordering(const PathValues& path_values, const Value& operand,
                             OrderingPredicate predicate) {
  // Incomparable outcomes are passed over; the predicates never see them.
  return first_decisive(path_values, [&](const Value& v) -> Outcome<bool> {
    const Outcome<Order> c = query_compare(v, operand);
    if (!c) return unsupported;
    return c != Order::Incomparable && predicate(*c);
  });
}

}  // namespace orvandel::core
