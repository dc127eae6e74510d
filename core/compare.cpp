// The value comparisons of compare.hpp. The exact decimal forms live in
// exact_number.cpp.
#include "core/compare.hpp"

#include <string_view>

#include "core/numeric.hpp"

namespace orvandel::core {

namespace {

// Integers of magnitude up to 2^53 all convert to double exactly. Past it gaps appear:
// 9007199254740993 would turn into 9007199254740992.
constexpr std::int64_t kTwoPow53 = std::int64_t{1} << 53;

// Uses only <, so a NaN on either side fails both tests and comes out Equal. Doubles must be
// screened for NaN before they get here.
Order order_of(auto a, auto b) {
  if (a < b) return Order::Less;
  if (b < a) return Order::Greater;
  return Order::Equal;
}

// Unsigned bytewise, then the shorter first (char_traits<char> compares as
// unsigned char).
Order bytes_order(std::string_view a, std::string_view b) {
  const int c = a.compare(b);
  return c < 0 ? Order::Less : c > 0 ? Order::Greater : Order::Equal;
}

// The time decides and the increment only breaks ties: time 5, increment 9 comes before time 6,
// increment 1.
Order timestamp_order(const Timestamp& a, const Timestamp& b) {
  if (a.time != b.time) return order_of(a.time, b.time);
  return order_of(a.increment, b.increment);
}

// Views the raw bytes as characters with an explicit length, so a zero byte does not end the
// comparison. The views borrow from a and b.
Order object_id_order(const ObjectId& a, const ObjectId& b) {
  const std::string_view x(reinterpret_cast<const char*>(a.bytes.data()), a.bytes.size());
  const std::string_view y(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
  return bytes_order(x, y);
}

bool is_integer(const Value& v) { return v.is<std::int32_t>() || v.is<std::int64_t>(); }

// Widens to 64 bits. Call it only when is_integer(v) holds; Doubles and Booleans are not converted
// here.
std::int64_t integer_of(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  return v.get<std::int64_t>();
}

// An integer against a double, both known to be machine numbers.
Outcome<Order> cmp_int_double(std::int64_t i, double d) {
  // This comes before the NaN test, so a large Int64 against a NaN is left undecided here; the
  // exact forms then find it Incomparable.
  if (i < -kTwoPow53 || i > kTwoPow53) return unsupported;
  if (d != d) return Order::Incomparable;
  if (d == std::numeric_limits<double>::infinity()) return Order::Less;
  if (d == -std::numeric_limits<double>::infinity()) return Order::Greater;
  // A double outside the 64-bit range is clamped, which still leaves it on the right side of i, as
  // |i| is at most 2^53. For i = 3 and d = 3.5, t is 3 and the fraction 0.5 below gives Less.
  const std::int64_t t = saturating_i64(d);
  if (i != t) return order_of(i, t);
  // |i| <= 2^53 is exact as a double, and d lies within 1 of it, so the
  // difference is exact too.
  const double frac = d - static_cast<double>(i);
  if (frac > 0) return Order::Less;
  if (frac < 0) return Order::Greater;
  return Order::Equal;
}

// v itself, or the Int32 0 or 1 for a Boolean (kept in `slot`).
const Value& bool_as_int(const Value& v, Value& slot) {
  // The result refers to either v or slot, so both must outlive its use.
  const bool* b = v.get_if<bool>();
  if (b == nullptr) return v;
  slot = Value(static_cast<std::int32_t>(*b ? 1 : 0));
  return slot;
}

// The text of a value that carries one in the query order's rank 4.
const std::string* text_of(const Value& v) {
  // The pointer leads into v. For code with a scope only the code is returned, so the scope plays
  // no part in the query order.
  if (const auto* s = v.get_if<std::string>()) return s;
  if (const auto* c = v.get_if<JavaScriptCode>()) return &c->code;
  if (const auto* c = v.get_if<JavaScriptCodeWithScope>()) return &c->code;
  if (const auto* s = v.get_if<Symbol>()) return &s->symbol;
  return nullptr;
}

bool is_null_or_undefined(const Value& v) { return v.is<Null>() || v.is<Undefined>(); }

// Numbers through their exact forms; none when either is not a number.
std::optional<Order> cmp_exact_values(const Value& a, const Value& b) {
  // An empty result means "not a number", while a NaN gives a filled result holding Incomparable;
  // callers have to handle both.
  const auto x = exact_number_repr(a);
  if (!x) return std::nullopt;
  const auto y = exact_number_repr(b);
  if (!y) return std::nullopt;
  return cmp_exact_reprs(*x, *y);
}

// Incomparable turns into false, just as Equal and Greater do.
Outcome<bool> less_of(Order c) { return c == Order::Less; }

// value_less_than over two sequences of (name, value): the element order of
// arrays (no names) and the entry order of documents.
template <class Seq, class NameOf, class ValueOf>
Outcome<bool> sequence_less_than(const Seq& a, const Seq& b, NameOf name_of, ValueOf value_of) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view an = name_of(a[i]);
    const std::string_view bn = name_of(b[i]);
    // A differing name settles the order before either value is looked at.
    if (an != bn) return an < bn;
    // Leaves on true and on unsupported alike; only a plain false goes on.
    const Outcome<bool> ab = value_less_than(value_of(a[i]), value_of(b[i]));
    if (ab != false) return ab;
    // A false cannot tell a tie from "b comes first", so the reverse is asked too. If neither is
    // less, the pair ties: [NaN, 1.0] against [5.0, 2.0] passes the first pair and answers true on
    // the second.
    const Outcome<bool> ba = value_less_than(value_of(b[i]), value_of(a[i]));
    if (ba == unsupported) return ba;
    if (ba == true) return false;
  }
  // One sequence is a prefix of the other: [1, 2] is less than [1, 2, 3], and equal lengths give
  // false.
  return a.size() < b.size();
}

}  // namespace

// Ranks matter only relative to each other. The four number types share one rank so that they are
// ordered by value, not by type.
int canonical_type_rank(const Value& v) {
  switch (v.type()) {
    case BsonType::MinKey: return 1;
    case BsonType::Null: return 2;
    case BsonType::Double:
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::Decimal128: return 3;
    case BsonType::String: return 4;
    // These kinds tie with documents. Only two Documents are looked into further by
    // compare_values; two Symbols with different text are Equal there.
    case BsonType::Undefined:
    case BsonType::JavaScriptCode:
    case BsonType::JavaScriptCodeWithScope:
    case BsonType::Symbol:
    case BsonType::DbPointer:
    case BsonType::Document: return 5;
    case BsonType::Array: return 6;
    case BsonType::Binary: return 7;
    case BsonType::ObjectId: return 8;
    case BsonType::Boolean: return 9;
    case BsonType::DateTime: return 10;
    case BsonType::Timestamp: return 11;
    case BsonType::RegularExpression: return 12;
    case BsonType::MaxKey: return 13;
  }
  return 13;  // unreachable: every type is listed
}

// Differs from the canonical table in three places: Undefined joins Null, code and symbols join
// strings, and a DBPointer has no rank. That leaves rank 5 to documents alone.
std::optional<int> query_type_rank(const Value& v) {
  switch (v.type()) {
    case BsonType::DbPointer: return std::nullopt;
    case BsonType::Undefined: return 2;
    case BsonType::JavaScriptCode:
    case BsonType::JavaScriptCodeWithScope:
    case BsonType::Symbol: return 4;
    default: return canonical_type_rank(v);
  }
}

Order compare_values(const Value& a, const Value& b) {
  const int ra = canonical_type_rank(a);
  const int rb = canonical_type_rank(b);
  // Values of different rank are settled by type alone: any number comes before any string, 3
  // against 4.
  if (ra != rb) return order_of(ra, rb);

  if (a.type() == b.type()) {
    switch (a.type()) {
      case BsonType::String: return bytes_order(a.get<std::string>(), b.get<std::string>());
      case BsonType::Binary: return bytes_order(a.get<Binary>().bytes, b.get<Binary>().bytes);
      case BsonType::Array: return compare_arrays(a.get<Array>(), b.get<Array>());
      case BsonType::Document: return compare_documents(a.get<Document>(), b.get<Document>());
      case BsonType::Boolean: return order_of(a.get<bool>(), b.get<bool>());
      case BsonType::Null:
      case BsonType::MinKey:
      case BsonType::MaxKey:
      // Two regular expressions tie whatever their contents, so Equal here does not mean the same
      // value; values_equal does compare them.
      case BsonType::RegularExpression: return Order::Equal;
      case BsonType::Timestamp: return timestamp_order(a.get<Timestamp>(), b.get<Timestamp>());
      case BsonType::ObjectId: return object_id_order(a.get<ObjectId>(), b.get<ObjectId>());
      case BsonType::DateTime: return order_of(a.get<DateTime>().millis, b.get<DateTime>().millis);
      default: break;
    }
  }

  // Numbers in any pairing, and every other pair of one rank (which, being
  // no numbers, are Equal). A NaN is Equal to every number.
  const Outcome<Order> fast = cmp_numbers_fast(a, b);
  // Must come before the next test: Incomparable is also a decided outcome, and returning it would
  // break the promise of only Less, Equal or Greater.
  if (fast == Order::Incomparable) return Order::Equal;
  if (fast) return *fast;
  // Reached by a Decimal128, by Int64 9007199254740993 against Double 9007199254740992.0 (Greater
  // by its last digit), and by rank-5 pairs, which have no exact form and tie.
  const auto exact = cmp_exact_values(a, b);
  if (!exact || *exact == Order::Incomparable) return Order::Equal;
  return *exact;
}

// The first pair that is not Equal decides, whatever the lengths: [2] comes after [1, 9]. Length
// counts only when the shorter array is a prefix of the other.
Order compare_arrays(const Array& a, const Array& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Order c = compare_values(a[i], b[i]);
    if (c != Order::Equal) return c;
  }
  return order_of(a.size(), b.size());
}

// Fields are paired by position, so their order matters: {a: 1, b: 2} is Less than {b: 2, a: 1},
// though values_equal finds them equal.
Order compare_documents(const Document& a, const Document& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Field& fa = a.at(i);
    const Field& fb = b.at(i);
    if (fa.name != fb.name) return bytes_order(fa.name, fb.name);
    const Order c = compare_values(fa.value, fb.value);
    if (c != Order::Equal) return c;
  }
  return order_of(a.size(), b.size());
}

// A false covers equal, greater and NaN alike; a caller that must tell them apart has to ask again
// with the arguments swapped.
Outcome<bool> value_less_than(const Value& a, const Value& b) {
  const auto ra = query_type_rank(a);
  const auto rb = query_type_rank(b);
  if (!ra || !rb) return unsupported;  // a DBPointer
  if (*ra != *rb) return *ra < *rb;
  // The ranks are equal by now, so if one side is Null or Undefined the other is too, and the two
  // kinds tie.
  if (is_null_or_undefined(a) || is_null_or_undefined(b)) return false;

  if (a.type() == b.type()) {
    switch (a.type()) {
      case BsonType::Array:
        // Every element gets the same name, which leaves the order to the values.
        return sequence_less_than(
            a.get<Array>(), b.get<Array>(), [](const Value&) { return std::string_view(); },
            [](const Value& v) -> const Value& { return v; });
      case BsonType::Document: {
        // Documents have no operator[]; walk them through their fields.
        struct Fields {
          const Document& d;
          std::size_t size() const { return d.size(); }
          const Field& operator[](std::size_t i) const { return d.at(i); }
        };
        return sequence_less_than(
            Fields{a.get<Document>()}, Fields{b.get<Document>()},
            [](const Field& f) { return std::string_view(f.name); },
            [](const Field& f) -> const Value& { return f.value; });
      }
      case BsonType::Boolean: return less_of(order_of(a.get<bool>(), b.get<bool>()));
      case BsonType::Timestamp:
        return less_of(timestamp_order(a.get<Timestamp>(), b.get<Timestamp>()));
      case BsonType::Binary:
        return less_of(bytes_order(a.get<Binary>().bytes, b.get<Binary>().bytes));
      case BsonType::ObjectId:
        return less_of(object_id_order(a.get<ObjectId>(), b.get<ObjectId>()));
      case BsonType::DateTime:
        return less_of(order_of(a.get<DateTime>().millis, b.get<DateTime>().millis));
      case BsonType::RegularExpression:
      case BsonType::MinKey:
      case BsonType::MaxKey: return false;
      default: break;
    }
  }

  // Strings, code and symbols are ordered by text alone, whatever their kinds: String "a" is less
  // than Symbol "b", and "a" against "a" is false both ways. Two Strings come this way too, as the
  // switch does not list them.
  if (const std::string* ta = text_of(a)) {
    const std::string* tb = text_of(b);
    return tb != nullptr ? less_of(bytes_order(*ta, *tb)) : false;
  }
  const Outcome<Order> fast = cmp_numbers_fast(a, b);
  if (fast == Order::Incomparable) return false;
  if (fast) return less_of(*fast);
  const auto exact = cmp_exact_values(a, b);
  // A NaN in a Decimal128 arrives here as Incomparable and becomes false.
  return exact ? less_of(*exact) : false;
}

// The order of the steps matters: kinds that give unsupported are picked out before any type
// mismatch can answer false, so a String against Undefined is unsupported, not false.
Outcome<bool> values_equal(const Value& a, const Value& b) {
  // Wraps a bool so that it can stand beside unsupported in a conditional expression.
  const auto eq = [](bool e) -> Outcome<bool> { return e; };

  if (const auto* x = a.get_if<JavaScriptCode>()) {
    const auto* y = b.get_if<JavaScriptCode>();
    return y ? eq(x->code == y->code) : unsupported;
  }
  if (const auto* x = a.get_if<JavaScriptCodeWithScope>()) {
    const auto* y = b.get_if<JavaScriptCodeWithScope>();
    if (!y) return unsupported;
    if (x->code != y->code || x->scope.size() != y->scope.size()) return false;
    // Scope values are compared with Value's own ==, not by this function, so the rules for
    // numbers across types and for unsupported kinds are not applied here.
    for (const Field& f : x->scope) {
      const Value* theirs = y->scope.get(f.name);
      if (theirs == nullptr || !(f.value == *theirs)) return false;
    }
    return true;
  }
  if (const auto* x = a.get_if<Symbol>()) {
    const auto* y = b.get_if<Symbol>();
    return y ? eq(x->symbol == y->symbol) : unsupported;
  }
  if (a.is<Decimal128>() || b.is<Decimal128>()) return unsupported;
  // For code and symbols only b needs testing, since a has already returned above.
  if (a.is<Undefined>() || a.is<DbPointer>() || b.is<JavaScriptCode>() ||
      b.is<JavaScriptCodeWithScope>() || b.is<Symbol>() || b.is<Undefined>() ||
      b.is<DbPointer>()) {
    return unsupported;
  }

  // Booleans count as numbers, so true equals 1 and 1.0. A NaN gives Incomparable and so is not
  // equal even to itself.
  if (const Outcome<Order> r = cmp_numbers_bool_as_int(a, b)) return *r == Order::Equal;
  if (a.is_number() || a.is<bool>() || b.is_number() || b.is<bool>()) return false;
  if (a.type() != b.type()) return false;

  switch (a.type()) {
    case BsonType::String: return eq(a.get<std::string>() == b.get<std::string>());
    case BsonType::Array: {
      const Array& x = a.get<Array>();
      const Array& y = b.get<Array>();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        const Outcome<bool> e = values_equal(x[i], y[i]);
        // The first element that is not equal decides, be it false or unsupported: with a
        // Decimal128 d, [1, d] against [2, d] is false but [d, 1] against [d, 2] is unsupported.
        if (e != true) return e;
      }
      return true;
    }
    case BsonType::Document: {
      const Document& x = a.get<Document>();
      const Document& y = b.get<Document>();
      if (x.size() != y.size()) return false;
      // Fields are looked up by name, so their order does not matter.
      for (const Field& f : x) {
        const Value* theirs = y.get(f.name);
        if (theirs == nullptr) return false;
        const Outcome<bool> e = values_equal(f.value, *theirs);
        if (e != true) return e;
      }
      return true;
    }
    case BsonType::Null:
    case BsonType::MinKey:
    case BsonType::MaxKey: return true;
    case BsonType::RegularExpression: return eq(a.get<Regex>() == b.get<Regex>());
    case BsonType::Timestamp: return eq(a.get<Timestamp>() == b.get<Timestamp>());
    case BsonType::Binary: return eq(a.get<Binary>() == b.get<Binary>());
    case BsonType::ObjectId: return eq(a.get<ObjectId>() == b.get<ObjectId>());
    case BsonType::DateTime: return eq(a.get<DateTime>() == b.get<DateTime>());
    default: return false;
  }
}

Outcome<Order> compare_scalars(const Value& a, const Value& b) {
  const auto excluded = [](const Value& v) {
    switch (v.type()) {
      case BsonType::Array:
      case BsonType::Document:
      case BsonType::Decimal128:
      case BsonType::JavaScriptCode:
      case BsonType::JavaScriptCodeWithScope:
      case BsonType::Symbol:
      case BsonType::Undefined:
      case BsonType::DbPointer: return true;
      default: return false;
    }
  };
  // Tested first so that an excluded kind gives unsupported even against a value of another type.
  if (excluded(a) || excluded(b)) return unsupported;
  if (const Outcome<Order> r = cmp_numbers_bool_as_int(a, b)) return r;
  // No type ranks apply here: 5 against "x" is Incomparable, where compare_values says Less.
  if (a.type() != b.type()) return Order::Incomparable;
  switch (a.type()) {
    case BsonType::String: return bytes_order(a.get<std::string>(), b.get<std::string>());
    case BsonType::Binary: return bytes_order(a.get<Binary>().bytes, b.get<Binary>().bytes);
    case BsonType::Timestamp: return timestamp_order(a.get<Timestamp>(), b.get<Timestamp>());
    case BsonType::ObjectId: return object_id_order(a.get<ObjectId>(), b.get<ObjectId>());
    case BsonType::DateTime: return order_of(a.get<DateTime>().millis, b.get<DateTime>().millis);
    // Null, MinKey, MaxKey and regular expressions end here, so even two Nulls are Incomparable.
    default: return Order::Incomparable;
  }
}

// One unsupported value at any depth rejects the whole array or document; an empty one is
// accepted.
bool is_supported_for_compare(const Value& v) {
  switch (v.type()) {
    case BsonType::String:
    case BsonType::Null:
    case BsonType::Int32:
    case BsonType::Int64:
    case BsonType::ObjectId:
    case BsonType::DateTime: return true;
    case BsonType::Double: {
      const double d = v.get<double>();
      // False only for a NaN; infinities pass.
      return d == d;
    }
    case BsonType::Array:
      for (const Value& e : v.get<Array>()) {
        if (!is_supported_for_compare(e)) return false;
      }
      return true;
    case BsonType::Document:
      for (const Field& f : v.get<Document>()) {
        if (!is_supported_for_compare(f.value)) return false;
      }
      return true;
    default: return false;
  }
}

Outcome<Order> cmp_numbers_fast(const Value& a, const Value& b) {
  const bool ai = is_integer(a);
  const bool bi = is_integer(b);
  const double* ad = a.get_if<double>();
  const double* bd = b.get_if<double>();
  // Two integers are compared in 64 bits, so the 2^53 limit does not apply to them.
  if (ai && bi) return order_of(integer_of(a), integer_of(b));
  if (ad && bd) {
    if (*ad != *ad || *bd != *bd) return Order::Incomparable;
    return order_of(*ad, *bd);  // -0.0 and +0.0 are Equal
  }
  if (ai && bd) return cmp_int_double(integer_of(a), *bd);
  if (ad && bi) {
    // cmp_int_double takes the integer first, so the answer is turned round: for 2.5 against 3 it
    // gives Greater, which becomes Less. An undecided result passes through unchanged.
    const Outcome<Order> c = cmp_int_double(integer_of(b), *ad);
    return c ? reverse(*c) : c;
  }
  return unsupported;
}

Outcome<Order> cmp_numbers_bool_as_int(const Value& a, const Value& b) {
  // Each side needs its own slot: for true against false, a shared one would be overwritten and
  // compare a value with itself.
  Value slot_a, slot_b;
  return cmp_numbers_fast(bool_as_int(a, slot_a), bool_as_int(b, slot_b));
}

}  // namespace orvandel::core
