// The numeric query operators: $mod and the bit tests $bitsAllSet,
// $bitsAnySet, $bitsAllClear and $bitsAnyClear.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/query/match_result.hpp"
#include "core/query/path_values.hpp"

namespace orvandel::core {

// $mod with [divisor, remainder, ...]: the divisor an Int32, Int64 or finite
// Double (truncated), not zero; the remainder an Int32 or Int64 (any other
// kind leaves nothing to match). Each present integer or finite Double
// candidate, and each such element of an array candidate, truncated to a
// 64-bit integer: x mod d (sign of x) equal to the remainder matches.
// Unsupported on a bad value and on meeting a Decimal128.
Outcome<bool> match_mod(const PathValues& path_values, const Value& value);

// A bit test over a value's 64-bit two's-complement pattern and the mask.
using BitTest = bool (*)(std::uint64_t value, std::uint64_t mask);
bool bits_all_set(std::uint64_t value, std::uint64_t mask);
bool bits_any_set(std::uint64_t value, std::uint64_t mask);
bool bits_all_clear(std::uint64_t value, std::uint64_t mask);
bool bits_any_clear(std::uint64_t value, std::uint64_t mask);

// The test for an operator name, or null.
BitTest bit_test_for(std::string_view name);

// A bit operator with its value (a non-negative integer mask, a finite
// non-negative integral Double, or an Array of bit positions 0 to 63): true
// when a present Int32 or Int64 candidate passes the test (other kinds and
// arrays are skipped). Unsupported on a bad value and on meeting a negative
// integer.
Outcome<bool> match_bits(const PathValues& path_values, const Value& value, BitTest test);

}  // namespace orvandel::core
