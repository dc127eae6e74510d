// A quick read of the commonest small argument, a document holding one
// integer field, straight from its bytes.
#pragma once

#include <optional>
#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::core {

// The value when `bytes` (up to the declared length) are exactly the document
// {name: <int32 or int64>}; none for any other bytes, which the caller
// decodes as usual. `name` is UTF-8 without a zero byte, so whatever this
// accepts decode_document accepts with the same value.
std::optional<Value> lone_integer_field(std::string_view bytes, std::string_view name);

}  // namespace orvandel::core
