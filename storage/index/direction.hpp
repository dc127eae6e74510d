// The direction number of a key-pattern value: how index keys, key-pattern
// comparisons and sort documents read a number as a signed 32-bit
// direction. Only -1 means descending; every other number encodes ascending.
//
// Pure, header-only.
#pragma once

#include <cstdint>
#include <optional>

#include "core/bson/value.hpp"
#include "core/numeric.hpp"

namespace orvandel::storage {

// An Int32 as it is, an Int64 by its low 32 bits (4294967295 gives -1), a
// Double truncated toward zero and clamped (NaN gives 0); none for every
// other type.
inline std::optional<std::int32_t> direction_number(const core::Value& value) {
  if (const auto* i = value.get_if<std::int32_t>()) return *i;
  if (const auto* l = value.get_if<std::int64_t>()) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(*l));
  }
  if (const auto* d = value.get_if<double>()) return core::saturating_i32(*d);
  return std::nullopt;
}

}  // namespace orvandel::storage
