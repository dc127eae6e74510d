// The one answer core gives for "not handled natively".
//
// Unsupported is no error: the request uses a construct core does not carry
// out exactly, and the caller hands the whole request to the host (the module
// raises EngineFallback). Every core function that can meet such a construct
// answers Outcome<T>: its real answer T, or Unsupported. Answers that carry
// more than that (an order that may be Incomparable, an update that may break
// the `_id` rule) keep it in T.
//
// Outcome<bool>, Outcome<void> and Outcome of a small enum are two bytes,
// trivially copyable and returned in a register: cheap enough for the
// per-document matcher and comparisons.
#pragma once

#include <expected>

namespace orvandel::core {

struct Unsupported {
  friend constexpr bool operator==(Unsupported, Unsupported) = default;
};

template <class T>
using Outcome = std::expected<T, Unsupported>;

// `return unsupported;` from any Outcome<T> function; `r == unsupported`.
inline constexpr std::unexpected<Unsupported> unsupported{Unsupported{}};

}  // namespace orvandel::core
