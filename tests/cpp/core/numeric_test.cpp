/*
 * Pins the numeric helpers at the edges of their ranges, where each family answers overflow in its
 * own way: the saturating ones clamp to the nearest limit, wrapping_add goes round modulo the
 * type's width, and the checked ones return nullopt. Conversions from double to int64_t run as a
 * table through SaturatingI64; the rest are plain tests.
 */
#include "core/numeric.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace orvandel::core {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

struct I64Case {
  double in;
  std::int64_t out;
};

class SaturatingI64 : public testing::TestWithParam<I64Case> {};

TEST_P(SaturatingI64, TruncatesTowardZeroAndClamps) {
  EXPECT_EQ(saturating_i64(GetParam().in), GetParam().out) << GetParam().in;
}

// 9223372036854774784 is 2^63 - 1024: doubles just below 2^63 lie 1024 apart, so kI64Max has no
// exact double and the next one up, 2^63, must clamp. NaN of either sign gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, SaturatingI64,
    testing::Values(I64Case{kNaN, 0}, I64Case{-kNaN, 0}, I64Case{kInf, kI64Max},
                    I64Case{-kInf, kI64Min}, I64Case{2.9, 2}, I64Case{-2.9, -2}, I64Case{-0.0, 0},
                    I64Case{9223372036854775808.0, kI64Max},      // 2^63
                    I64Case{9223372036854774784.0, 9223372036854774784},  // largest below 2^63
                    I64Case{-9223372036854775808.0, kI64Min},     // -2^63 exactly
                    I64Case{-1e300, kI64Min}, I64Case{1e300, kI64Max}));

TEST(SaturatingCast, OtherWidths) {
  EXPECT_EQ(saturating_i32(3e9), std::numeric_limits<std::int32_t>::max());
  EXPECT_EQ(saturating_i32(-3e9), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(saturating_i32(2147483647.9), 2147483647);
  EXPECT_EQ(saturating_i32(kNaN), 0);
  EXPECT_EQ(saturating_cast<std::uint64_t>(-5.0), 0u);
  // This literal is 2^64, one past the largest uint64_t, so it clamps.
  EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), ~std::uint64_t{0});
  EXPECT_EQ(saturating_cast<std::uint8_t>(255.5), 255);
  EXPECT_EQ(saturating_cast<std::uint8_t>(256.0), 255);
  EXPECT_TRUE(saturating_cast<Int128>(1e40) == numeric_detail::max_of<Int128>());
  EXPECT_TRUE(saturating_cast<Int128>(-1e40) == numeric_detail::min_of<Int128>());
  EXPECT_TRUE(saturating_cast<Int128>(1e20) == static_cast<Int128>(100000000000000000000.0));
}

TEST(SaturatingNarrow, ClampsToTarget) {
  EXPECT_EQ(saturating_narrow<std::int32_t>(std::int64_t{1} << 40), INT32_MAX);
  EXPECT_EQ(saturating_narrow<std::int32_t>(-(std::int64_t{1} << 40)), INT32_MIN);
  // -1 clamps to 0 rather than wrapping to 4294967295.
  EXPECT_EQ(saturating_narrow<std::uint32_t>(std::int64_t{-1}), 0u);
  // 2^64 - 1 clamps to the maximum, where a plain conversion would give -1.
  EXPECT_EQ(saturating_narrow<std::int64_t>(~std::uint64_t{0}), kI64Max);
  EXPECT_EQ(saturating_narrow<std::int64_t>(Int128{-5}), -5);
  EXPECT_EQ(saturating_narrow<std::int64_t>(numeric_detail::min_of<Int128>()), kI64Min);
  EXPECT_EQ(saturating_narrow<std::uint8_t>(std::int32_t{200}), 200);
}

TEST(Wrapping, WrapsModuloWidth) {
  EXPECT_EQ(wrapping_add(kI64Max, std::int64_t{1}), kI64Min);
  EXPECT_EQ(wrapping_add(kI64Min, std::int64_t{-1}), kI64Max);
  // -2^63 twice is -2^64, which is 0 modulo 2^64.
  EXPECT_EQ(wrapping_add(kI64Min, kI64Min), 0);
  // Operands narrower than int are promoted; the result still wraps at their
  // own width.
  EXPECT_EQ(wrapping_add(std::int16_t{32767}, std::int16_t{1}), std::int16_t{-32768});
  EXPECT_EQ(wrapping_add(std::uint16_t{65535}, std::uint16_t{1}), 0);
  EXPECT_EQ(wrapping_add(std::int32_t{INT32_MAX}, std::int32_t{1}), INT32_MIN);
}

TEST(Checked, NoneOnOverflow) {
  EXPECT_EQ(checked_add(kI64Max, std::int64_t{1}), std::nullopt);
  EXPECT_EQ(checked_add(kI64Max, std::int64_t{-1}), kI64Max - 1);
  EXPECT_EQ(checked_sub(kI64Min, std::int64_t{1}), std::nullopt);
  EXPECT_EQ(checked_mul(kI64Min, std::int64_t{-1}), std::nullopt);
  // 3037000499 is the largest integer whose square fits in int64_t; the square of 3037000500 is
  // already above kI64Max.
  EXPECT_EQ(checked_mul(std::int64_t{3037000499}, std::int64_t{3037000499}),
            std::int64_t{9223372030926249001});
  EXPECT_EQ(checked_neg(kI64Min), std::nullopt);
  // The remainder is 0 in arithmetic, yet the built-in % is undefined here because the quotient
  // 2^63 does not fit.
  EXPECT_EQ(checked_rem(kI64Min, std::int64_t{-1}), 0);
  // -7 = -3 * 2 - 1: the remainder takes the dividend's sign.
  EXPECT_EQ(checked_rem(std::int64_t{-7}, std::int64_t{2}), -1);
  EXPECT_EQ(checked_rem(std::int64_t{7}, std::int64_t{0}), std::nullopt);
}

TEST(Saturating, Arithmetic) {
  EXPECT_EQ(saturating_add(kI64Max, std::int64_t{5}), kI64Max);
  EXPECT_EQ(saturating_add(kI64Min, std::int64_t{-5}), kI64Min);
  EXPECT_EQ(saturating_sub(kI64Min, std::int64_t{5}), kI64Min);
  EXPECT_EQ(saturating_sub(kI64Max, std::int64_t{-5}), kI64Max);
  // The sign of the exact product picks the limit: positive times negative goes to the minimum,
  // two negatives to the maximum.
  EXPECT_EQ(saturating_mul(kI64Max, std::int64_t{-2}), kI64Min);
  EXPECT_EQ(saturating_mul(kI64Min, std::int64_t{-2}), kI64Max);
  EXPECT_EQ(saturating_sub(std::uint64_t{1}, std::uint64_t{2}), 0u);
}

}  // namespace
}  // namespace orvandel::core
