/*
 * Checks the several comparisons of BSON values and the exact decimal arithmetic beneath them. The
 * functions answer different questions about the same pair: a general ordering, a strict
 * less-than, an equality and a comparison of scalars, and they disagree on purpose about NaN,
 * null, code and binary subtypes. Some pairs have no answer, which is reported as unsupported and
 * kept apart from false or incomparable. The pair tables store the expected answer as an int,
 * which the test bodies turn back into the result type. The later tests cover the sign, digits and
 * exponent form and the quick numeric comparison.
 */
#include "core/compare.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/cpp/core/value_builders.hpp"

namespace orvandel::core {
namespace {

using namespace testing_values;
using C = Order;
// Expected answers as ints: an Order or a bool, or kUnsupported.
constexpr int kUnsupported = -1;
// Plain int constants let the tables for different result types share one expected field. The
// equality table uses these names and the less-than table uses the next ones.
struct E {
  static constexpr int NotEqual = 0, Equal = 1, Unsupported = kUnsupported;
};
struct L {
  static constexpr int False = 0, True = 1, Unsupported = kUnsupported;
};

// Turns a table's int into the result type under test. The sentinel is tested before the cast, so
// it must not coincide with the number of an Order value.
template <class T>
Outcome<T> answer(int expected) {
  if (expected == kUnsupported) return unsupported;
  return static_cast<T>(expected);
}

// Above 2^53 a double can no longer hold every integer, so 2^53 + 1 is the first integer that a
// conversion to double would change.
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

struct PairCase {
  std::string name;
  Value a;
  Value b;
  // The meaning depends on the suite that reads it, so a case cannot be moved to another table
  // without translating this value.
  int expected;  // an Order, E or L
};

// GoogleTest puts this name into the test's full name, so it must be unique within a table and
// hold only letters, digits and underscores.
std::string case_name(const testing::TestParamInfo<PairCase>& info) { return info.param.name; }

// ---------------------------------------------------------------- compare_values

class CompareValues : public testing::TestWithParam<PairCase> {};

// Each pair is also checked with its sides exchanged, so a table needs one direction only. There
// is no unsupported answer here, hence the direct cast.
TEST_P(CompareValues, GivesOutcomeAndItsMirror) {
  const auto& c = GetParam();
  EXPECT_EQ(compare_values(c.a, c.b), static_cast<C>(c.expected));
  EXPECT_EQ(compare_values(c.b, c.a), reverse(static_cast<C>(c.expected)));
}

// Numbers compare exactly: 2^53 + 1 is greater than the double 2^53, although converting it to
// double would make them equal. The double 0.1 + 0.2 takes part as 0.30000000000000004, so decimal
// 0.3 is less. NaN ties with the numbers it meets, yet sorts before a string. Documents compare
// field by field, the name before the value, and a shorter prefix comes first even if the extra
// array element is MinKey. Regexes tie whatever their patterns, as do the two code values, and
// binary ignores its subtype. Bytes and timestamp parts are unsigned, while dates are signed.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareValues,
    testing::Values(
        PairCase{"Int64AboveTwo53VsDoubleExact", i64(kTwo53 + 1), dbl(9007199254740992.0),
                 int(C::Greater)},
        PairCase{"Int64AtTwo53VsDoubleFast", i64(kTwo53), dbl(9007199254740992.0), int(C::Equal)},
        PairCase{"Int64MaxVsDoubleTwo63", i64(kI64Max), dbl(9223372036854775808.0), int(C::Less)},
        // A double takes part as its shortest text, -9223372036854776000.
        PairCase{"Int64MinVsDoubleMinusTwo63ShortestText", i64(kI64Min),
                 dbl(-9223372036854775808.0), int(C::Greater)},
        PairCase{"Int64MinVsInt32", i64(kI64Min), i32(-5), int(C::Less)},
        PairCase{"DecimalOneVsInt", dec("1.0"), i32(1), int(C::Equal)},
        PairCase{"DecimalTenthVsDoubleTenth", dec("0.1"), dbl(0.1), int(C::Equal)},
        PairCase{"DecimalVsDoubleSumOfTenths", dec("0.3"), dbl(0.1 + 0.2), int(C::Less)},
        PairCase{"DecimalExponentForm", dec("1.5E+3"), i32(1500), int(C::Equal)},
        PairCase{"DecimalNegative", dec("-0.001"), dbl(-0.0001), int(C::Less)},
        PairCase{"DecimalInfinityVsHugeDouble", dec("Infinity"), dbl(1e308), int(C::Greater)},
        PairCase{"DecimalMinusInfinityVsInt", dec("-Infinity"), i64(kI64Min), int(C::Less)},
        PairCase{"DecimalNaNVsInt", dec("NaN"), i32(7), int(C::Equal)},
        PairCase{"NaNVsMinusFive", nan_value(), i32(-5), int(C::Equal)},
        PairCase{"FiveVsNaN", i32(5), nan_value(), int(C::Equal)},
        PairCase{"NaNVsNaN", nan_value(), nan_value(), int(C::Equal)},
        PairCase{"NaNVsString", nan_value(), str(""), int(C::Less)},
        PairCase{"MinusZeroVsZero", dbl(-0.0), i32(0), int(C::Equal)},
        PairCase{"FractionAboveInt", dbl(2.5), i64(2), int(C::Greater)},
        PairCase{"FractionBelowNegativeInt", dbl(-2.5), i32(-2), int(C::Less)},
        PairCase{"InfinityVsInt", inf_value(1), i64(kI64Max), int(C::Greater)},
        PairCase{"MinusInfinityVsDouble", inf_value(-1), dbl(-1e308), int(C::Less)},
        PairCase{"NamesDecideBeforeValues", doc({{"a", i32(1)}}), doc({{"b", i32(0)}}),
                 int(C::Less)},
        PairCase{"FewerEntriesFirst", doc({{"a", i32(1)}}), doc({{"a", i32(1)}, {"b", i32(0)}}),
                 int(C::Less)},
        PairCase{"DocumentValuesDecide", doc({{"a", i32(2)}}), doc({{"a", dbl(1.5)}}),
                 int(C::Greater)},
        PairCase{"RegexesAreEqual", regex("a", "i"), regex("b", ""), int(C::Equal)},
        PairCase{"SymbolEqualsDocument", Value(Symbol{"x"}), doc({{"a", i32(1)}}), int(C::Equal)},
        PairCase{"CodeEqualsOtherCode", Value(JavaScriptCode{"a"}), Value(JavaScriptCode{"b"}),
                 int(C::Equal)},
        PairCase{"UndefinedAfterNull", Value(Undefined{}), Value(Null{}), int(C::Greater)},
        PairCase{"MinKeyFirst", Value(MinKey{}), Value(Null{}), int(C::Less)},
        PairCase{"MaxKeyLast", Value(MaxKey{}), regex("a", ""), int(C::Greater)},
        PairCase{"StringsByUnsignedBytes", str("a"), str("\xC3\xA9"), int(C::Less)},
        PairCase{"StringPrefixFirst", str("ab"), str("abc"), int(C::Less)},
        PairCase{"StringWithNul", str(std::string("a\0b", 3)), str("a"), int(C::Greater)},
        PairCase{"BinarySubtypeIgnored", bin(0, "xy"), bin(4, "xy"), int(C::Equal)},
        PairCase{"BinaryBytes", bin(0, "\x80"), bin(0, "\x7F"), int(C::Greater)},
        PairCase{"ArraysByElements", arr({i32(1), i32(2)}), arr({i32(1), i32(3)}), int(C::Less)},
        PairCase{"ShorterArrayFirst", arr({i32(1)}), arr({i32(1), Value(MinKey{})}),
                 int(C::Less)},
        PairCase{"ArrayAfterDocument", arr({}), doc({}), int(C::Greater)},
        PairCase{"BooleansFalseFirst", Value(false), Value(true), int(C::Less)},
        PairCase{"ObjectIdBytes", oid(1), oid(0xFF), int(C::Less)},
        PairCase{"DatesSigned", Value(DateTime{-1}), Value(DateTime{0}), int(C::Less)},
        PairCase{"TimestampTimeThenIncrementUnsigned", Value(Timestamp{0x80000000u, 0}),
                 Value(Timestamp{1, 0xFFFFFFFFu}), int(C::Greater)},
        PairCase{"TimestampIncrement", Value(Timestamp{1, 1}), Value(Timestamp{1, 2}),
                 int(C::Less)},
        PairCase{"BooleanAfterNumbers", Value(false), i32(1000), int(C::Greater)}),
    case_name);

// ---------------------------------------------------------------- value_less_than

class ValueLessThan : public testing::TestWithParam<PairCase> {};

// False covers equal pairs and pairs without an order, such as NaN against 1, so the mirrored
// answer cannot be derived and is not checked.
TEST_P(ValueLessThan, Gives) {
  EXPECT_EQ(value_less_than(GetParam().a, GetParam().b), answer<bool>(GetParam().expected));
}

// This type has no order under value_less_than, which lets the table place an unsupported value at
// a chosen position.
Value db_pointer() { return Value(DbPointer{"db.c", ObjectId{}}); }

// Arrays and documents are decided by their first difference: [1, pointer] is less than [2]
// because 1 against 2 settles it before the pointer matters, but a pointer in first place makes
// the answer unsupported. Null and undefined are not less than each other in either direction.
// Symbols order with strings by text, and code with scope orders by its code, so "b" is not less
// than "a". Binary is decided by its bytes here, even though subtype 5 meets subtype 0. A regex is
// not less than another, whatever their patterns.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueLessThan,
    testing::Values(
        PairCase{"NullNotLessThanUndefined", Value(Null{}), Value(Undefined{}), int(L::False)},
        PairCase{"UndefinedNotLessThanNull", Value(Undefined{}), Value(Null{}), int(L::False)},
        PairCase{"UndefinedBeforeNumbers", Value(Undefined{}), i32(1), int(L::True)},
        PairCase{"SymbolBeforeStringByText", Value(Symbol{"a"}), str("b"), int(L::True)},
        PairCase{"CodeWithScopeComparesItsCode",
                 Value(JavaScriptCodeWithScope{"b", Document{}}), Value(JavaScriptCode{"a"}),
                 int(L::False)},
        PairCase{"DecidedBeforeDbPointer", arr({i32(1), db_pointer()}), arr({i32(2)}),
                 int(L::True)},
        PairCase{"DbPointerElementUnsupported", arr({db_pointer()}), arr({i32(1)}),
                 int(L::Unsupported)},
        PairCase{"DbPointerUnsupported", str("a"), db_pointer(), int(L::Unsupported)},
        PairCase{"EqualNumbersNotLess", i32(1), dbl(1.0), int(L::False)},
        PairCase{"NaNNeverLess", nan_value(), i32(1), int(L::False)},
        PairCase{"DecimalLessThanDouble", dec("0.1"), dbl(0.10000000000000002), int(L::True)},
        PairCase{"DecimalNaNNotLess", dec("NaN"), dec("1"), int(L::False)},
        PairCase{"Int64BeyondTwo53", i64(kTwo53 + 1), dbl(9007199254740994.0), int(L::True)},
        PairCase{"ArrayShorterLess", arr({i32(1)}), arr({i32(1), i32(0)}), int(L::True)},
        PairCase{"ArrayGreaterElement", arr({i32(2)}), arr({i32(1), i32(5)}), int(L::False)},
        PairCase{"DocumentNameDecides", doc({{"a", i32(9)}}), doc({{"b", i32(0)}}),
                 int(L::True)},
        PairCase{"DocumentValueDecides", doc({{"a", i32(9)}}), doc({{"a", i32(10)}}),
                 int(L::True)},
        PairCase{"DocumentWithDbPointerUnsupported", doc({{"a", db_pointer()}}),
                 doc({{"a", i32(1)}}), int(L::Unsupported)},
        PairCase{"RegexNeverLess", regex("a", ""), regex("b", ""), int(L::False)},
        PairCase{"MaxKeyNotLessThanItself", Value(MaxKey{}), Value(MaxKey{}), int(L::False)},
        PairCase{"BinaryByBytes", bin(5, "a"), bin(0, "b"), int(L::True)},
        PairCase{"TimestampUnsigned", Value(Timestamp{1, 0}), Value(Timestamp{0x80000000u, 0}),
                 int(L::True)}),
    case_name);

// ---------------------------------------------------------------- values_equal

class ValuesEqual : public testing::TestWithParam<PairCase> {};

// The expected int is 0, 1 or the sentinel, so an unsupported pair cannot pass as merely unequal.
TEST_P(ValuesEqual, Gives) {
  EXPECT_EQ(values_equal(GetParam().a, GetParam().b), answer<bool>(GetParam().expected));
}

// Booleans equal the numbers 1 and 0, so true differs from 2. An int64 of 2^60 differs from the
// double 2^60, because the double counts as its shortest text: 1152921504606847000 against
// 1152921504606846976. Field order is ignored, also inside a code scope, but a scope compares
// types strictly: int32 1 and double 1 differ there and are equal in an ordinary document.
// Decimals are unsupported on either side, and so is code against a string. An earlier difference
// wins over a later unsupported element. Unlike in compare_values, the binary subtype counts.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValuesEqual,
    testing::Values(
        PairCase{"TrueEqualsOne", Value(true), i32(1), int(E::Equal)},
        PairCase{"FalseEqualsDoubleZero", Value(false), dbl(-0.0), int(E::Equal)},
        PairCase{"TrueEqualsTrue", Value(true), Value(true), int(E::Equal)},
        PairCase{"TrueNotTwo", Value(true), i64(2), int(E::NotEqual)},
        PairCase{"Int64Two60VsDouble", i64(std::int64_t{1} << 60), dbl(1152921504606846976.0),
                 int(E::NotEqual)},
        PairCase{"NaNNotEqualNaN", nan_value(), nan_value(), int(E::NotEqual)},
        PairCase{"FieldOrderIgnored", doc({{"a", i32(1)}, {"b", i32(2)}}),
                 doc({{"b", i32(2)}, {"a", dbl(1.0)}}), int(E::Equal)},
        PairCase{"MissingField", doc({{"a", i32(1)}}), doc({{"b", i32(1)}}), int(E::NotEqual)},
        PairCase{"DecimalUnsupported", dec("1"), i32(1), int(E::Unsupported)},
        PairCase{"DecimalOnRightUnsupported", str("a"), dec("1"), int(E::Unsupported)},
        PairCase{"MaxKeyEqualsMaxKey", Value(MaxKey{}), Value(MaxKey{}), int(E::Equal)},
        PairCase{"MinKeyNotMaxKey", Value(MinKey{}), Value(MaxKey{}), int(E::NotEqual)},
        PairCase{"CodeVsString", Value(JavaScriptCode{"a"}), str("a"), int(E::Unsupported)},
        PairCase{"StringVsCode", str("a"), Value(JavaScriptCode{"a"}), int(E::Unsupported)},
        PairCase{"CodeVsCode", Value(JavaScriptCode{"a"}), Value(JavaScriptCode{"a"}),
                 int(E::Equal)},
        PairCase{"CodeWithScopeSameScope",
                 Value(JavaScriptCodeWithScope{"f", Document{{"x", i32(1)}, {"y", dbl(2)}}}),
                 Value(JavaScriptCodeWithScope{"f", Document{{"y", dbl(2)}, {"x", i32(1)}}}),
                 int(E::Equal)},
        PairCase{"CodeWithScopeStructuralTypes",
                 Value(JavaScriptCodeWithScope{"f", Document{{"x", i32(1)}}}),
                 Value(JavaScriptCodeWithScope{"f", Document{{"x", dbl(1)}}}), int(E::NotEqual)},
        PairCase{"SymbolVsSymbol", Value(Symbol{"s"}), Value(Symbol{"t"}), int(E::NotEqual)},
        PairCase{"UndefinedUnsupported", Value(Undefined{}), Value(Undefined{}),
                 int(E::Unsupported)},
        PairCase{"NumberVsString", i32(1), str("1"), int(E::NotEqual)},
        PairCase{"NullVsNull", Value(Null{}), Value(Null{}), int(E::Equal)},
        PairCase{"RegexPatternAndOptions", regex("a", "i"), regex("a", ""), int(E::NotEqual)},
        PairCase{"BinarySubtypeCounts", bin(0x80, "x"), bin(0x81, "x"), int(E::NotEqual)},
        PairCase{"ArrayElementUnsupported", arr({dec("1")}), arr({i32(1)}), int(E::Unsupported)},
        PairCase{"ArrayFirstDifferenceWins", arr({i32(1), dec("1")}), arr({i32(2), dec("1")}),
                 int(E::NotEqual)},
        PairCase{"TimestampBoth", Value(Timestamp{1, 2}), Value(Timestamp{1, 2}),
                 int(E::Equal)}),
    case_name);

// ---------------------------------------------------------------- compare_scalars

class CompareScalars : public testing::TestWithParam<PairCase> {};

// Incomparable is a real answer of this function and distinct from unsupported, so the two are
// checked as different outcomes.
TEST_P(CompareScalars, Gives) {
  EXPECT_EQ(compare_scalars(GetParam().a, GetParam().b), answer<Order>(GetParam().expected));
}

// Incomparable means that the pair is handled but has no order: differing types, NaN, regexes, and
// even null against null or MinKey against itself. Unsupported marks operands left to other code,
// here an array and a decimal. An int64 beyond 2^53 against a double is incomparable too, even
// where the order is plain, as with 2^53 + 1 against 1.0. Booleans take part as integers, so true
// is above 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, CompareScalars,
    testing::Values(
        PairCase{"NullNullIncomparable", Value(Null{}), Value(Null{}), int(C::Incomparable)},
        PairCase{"IntVsStringIncomparable", i32(1), str("1"), int(C::Incomparable)},
        PairCase{"IntVsArrayUnsupported", i32(1), arr({i32(1)}), kUnsupported},
        PairCase{"DecimalUnsupported", dec("1"), i32(1), kUnsupported},
        PairCase{"NaNNaNIncomparable", nan_value(), nan_value(), int(C::Incomparable)},
        PairCase{"TrueAboveZero", Value(true), i32(0), int(C::Greater)},
        PairCase{"Int64BeyondTwo53VsDouble", i64(kTwo53 + 1), dbl(1.0), int(C::Incomparable)},
        PairCase{"Strings", str("b"), str("a"), int(C::Greater)},
        PairCase{"Dates", Value(DateTime{5}), Value(DateTime{5}), int(C::Equal)},
        PairCase{"RegexIncomparable", regex("a", ""), regex("a", ""), int(C::Incomparable)},
        PairCase{"MinKeyIncomparable", Value(MinKey{}), Value(MinKey{}), int(C::Incomparable)}),
    case_name);

// ---------------------------------------------------------------- exact forms

struct TextCase {
  std::string name;
  std::string text;
  // The form is a sign, decimal digits and a power of ten applied to the digits read as a whole
  // number. For example, {1, 2, 5} with exponent 1 is 125 x 10, or 1250.
  ExactNumber expected;
};

class ExactFromText : public testing::TestWithParam<TextCase> {};

TEST_P(ExactFromText, Reads) {
  EXPECT_EQ(exact_repr_from_text(GetParam().text), GetParam().expected);
}

// Trailing zeros move into the exponent, so equal numbers get one form: "-1.2500e+3" is 12500 x
// 10^-1, which becomes 125 x 10^1. Zero loses its sign, and empty text reads as zero. An exponent
// that is missing its digits or does not fit in 64 bits counts as 0, so "5e99999999999999999999"
// is just 5, while the lowest 64-bit exponent is kept. Stray characters are skipped, which turns
// "1_000" into 1 x 10^3, and "NaN" is found anywhere in the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExactFromText,
    testing::Values(
        TextCase{"Padded", " -1.2500e+3 ", ExactNumber::finite(-1, {1, 2, 5}, 1)},
        TextCase{"MinusZero", "-0", ExactNumber::zero()},
        TextCase{"ZeroFraction", "0.000", ExactNumber::zero()},
        TextCase{"Empty", "", ExactNumber::zero()},
        TextCase{"BareExponent", "1e", ExactNumber::finite(1, {1}, 0)},
        TextCase{"SignOnlyExponent", "1e+", ExactNumber::finite(1, {1}, 0)},
        TextCase{"OverflowingExponent", "5e99999999999999999999", ExactNumber::finite(1, {5}, 0)},
        TextCase{"MinimumExponent", "5e-9223372036854775808",
                 ExactNumber::finite(1, {5}, std::numeric_limits<std::int64_t>::min())},
        TextCase{"MinusInfinity", "-Infinity", ExactNumber::infinity(-1)},
        TextCase{"PaddedInfinity", "  -inf", ExactNumber::infinity(-1)},
        TextCase{"NaNAnywhere", "xNaNx", ExactNumber::nan()},
        TextCase{"StraySkipped", "1_000", ExactNumber::finite(1, {1}, 3)},
        TextCase{"Quarter", "0.25", ExactNumber::finite(1, {2, 5}, -2)}),
    [](const auto& info) { return info.param.name; });

// Numbers of different types must arrive at the same form, or the exact comparison would tell
// equal values apart. Here 1500 becomes 15 x 10^2.
TEST(ExactNumberRepr, NumbersOfEveryType) {
  EXPECT_EQ(exact_number_repr(i32(1500)), ExactNumber::finite(1, {1, 5}, 2));
  // The magnitude of the lowest int64 is one more than the highest int64, so it cannot be had by
  // negating within the type.
  EXPECT_EQ(exact_number_repr(i64(kI64Min)),
            ExactNumber::finite(-1, {9, 2, 2, 3, 3, 7, 2, 0, 3, 6, 8, 5, 4, 7, 7, 5, 8, 0, 8}, 0));
  EXPECT_EQ(exact_number_repr(dbl(0.1 + 0.2)), exact_repr_from_text("0.30000000000000004"));
  EXPECT_EQ(exact_number_repr(dbl(1e300)), ExactNumber::finite(1, {1}, 300));
  EXPECT_EQ(exact_number_repr(dbl(-0.0)), ExactNumber::zero());
  // This is 150 x 10^-4, and dropping the trailing zero gives 15 x 10^-3.
  EXPECT_EQ(exact_number_repr(dec("-1.50E-2")), ExactNumber::finite(-1, {1, 5}, -3));
  EXPECT_EQ(exact_number_repr(dec("-0E+3")), ExactNumber::zero());
  EXPECT_EQ(exact_number_repr(str("1")), std::nullopt);
  // A boolean has no exact form, although values_equal matches true with 1.
  EXPECT_EQ(exact_number_repr(Value(true)), std::nullopt);
}

TEST(CmpExactReprs, OrdersTheLine) {
  // The entries rise from left to right, apart from the last one, which is checked separately.
  const ExactNumber line[] = {
      ExactNumber::infinity(-1),          exact_repr_from_text("-1e500"),
      exact_repr_from_text("-12"),        exact_repr_from_text("-1.2"),
      exact_repr_from_text("-1e-500"),    ExactNumber::zero(),
      exact_repr_from_text("1e-500"),     exact_repr_from_text("0.0999"),
      exact_repr_from_text("0.1"),        exact_repr_from_text("0.10001"),
      exact_repr_from_text("99"),         exact_repr_from_text("100"),
      exact_repr_from_text("5e-9223372036854775808"),  // saturated, stays tiny? no: see below
  };
  // The last entry reads as 5 x 10^INT64_MIN, a tiny positive number.
  for (std::size_t i = 0; i + 1 < std::size(line) - 1; ++i) {
    // Both loops stop short of the last entry. Comparing every pair in both directions, not just
    // neighbours, also checks that the order is transitive.
    for (std::size_t j = i + 1; j < std::size(line) - 1; ++j) {
      EXPECT_EQ(cmp_exact_reprs(line[i], line[j]), C::Less) << i << " " << j;
      EXPECT_EQ(cmp_exact_reprs(line[j], line[i]), C::Greater) << i << " " << j;
    }
  }
  // Index 6 is 1e-500 and index 5 is zero. The tiny number must fall between them, which fails if
  // the extreme exponent wraps round during the comparison.
  EXPECT_EQ(cmp_exact_reprs(line[std::size(line) - 1], line[6]), C::Less);
  EXPECT_EQ(cmp_exact_reprs(line[std::size(line) - 1], line[5]), C::Greater);
  EXPECT_EQ(cmp_exact_reprs(ExactNumber::nan(), ExactNumber::zero()), C::Incomparable);
  EXPECT_EQ(cmp_exact_reprs(ExactNumber::infinity(1), ExactNumber::infinity(1)), C::Equal);
  // This is 12 against 12.5. The exponents differ, so the digits must be aligned by their leading
  // place. The shorter list is then a prefix of the longer and counts as less.
  EXPECT_EQ(cmp_decimal_parts({1, 2}, 0, {1, 2, 5}, -1), C::Less);
}

// Containers are judged by their contents at any depth tested: a boolean element or a NaN two
// levels down rules out the whole value, while an empty document passes.
TEST(IsSupportedForCompare, Types) {
  EXPECT_TRUE(is_supported_for_compare(arr({i32(1), str("a"), Value(Null{})})));
  EXPECT_FALSE(is_supported_for_compare(arr({i32(1), Value(true)})));
  EXPECT_TRUE(is_supported_for_compare(doc({})));
  EXPECT_TRUE(is_supported_for_compare(doc({{"a", arr({Value(DateTime{1}), oid(0)})}})));
  EXPECT_FALSE(is_supported_for_compare(doc({{"a", arr({nan_value()})}})));
  EXPECT_TRUE(is_supported_for_compare(dbl(-0.0)));
  for (const Value& v : {dec("1"), Value(Timestamp{}), bin(0, ""), regex("a", ""),
                         Value(MinKey{}), Value(MaxKey{}), Value(Undefined{}),
                         Value(Symbol{"s"}), Value(JavaScriptCode{"c"})}) {
    EXPECT_FALSE(is_supported_for_compare(v));
  }
}

// Unsupported here means that the quick path cannot decide and a slower comparison is needed. It
// covers non-numbers, decimals, and an int64 beyond 2^53 in magnitude against a double, on either
// side.
TEST(CmpNumbersFast, UndecidedPairs) {
  EXPECT_EQ(cmp_numbers_fast(i64(kTwo53 + 1), dbl(1.0)), unsupported);
  EXPECT_EQ(cmp_numbers_fast(dbl(1.0), i64(-kTwo53 - 1)), unsupported);
  EXPECT_EQ(cmp_numbers_fast(dec("1"), i32(1)), unsupported);
  EXPECT_EQ(cmp_numbers_fast(str("1"), i32(1)), unsupported);
  EXPECT_EQ(cmp_numbers_fast(Value(true), i32(1)), unsupported);
  // The same pair is undecided for the plain function just above. Only this variant reads a
  // boolean as 0 or 1.
  EXPECT_EQ(cmp_numbers_bool_as_int(Value(true), i32(1)), C::Equal);
  // NaN is a decided case, so the answer is incomparable and not unsupported.
  EXPECT_EQ(cmp_numbers_fast(i32(3), nan_value()), C::Incomparable);
  // Exactly 2^53 still lies within the quick path's range, and so does its negative on the next
  // line.
  EXPECT_EQ(cmp_numbers_fast(dbl(1e300), i64(kTwo53)), C::Greater);
  EXPECT_EQ(cmp_numbers_fast(dbl(-1e300), i64(-kTwo53)), C::Less);
}

}  // namespace
}  // namespace orvandel::core
