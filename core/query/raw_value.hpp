// Decoding single encoded values that the raw matcher reaches.
#pragma once

#include <optional>

#include "core/bson/value.hpp"
#include "core/query/raw_reader.hpp"

namespace orvandel::core {

// The value the strict decoder (codec.hpp) would give for this element;
// none when it would refuse it.
std::optional<Value> decode_raw_value(const RawValue& raw);

}  // namespace orvandel::core
