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
// trivially copied and returned in a register: cheap enough for the
// per-document matcher and comparisons.
#pragma once

#include <expected>
#include <type_traits>

namespace orvandel::core {

struct Unsupported {
  friend constexpr bool operator==(Unsupported, Unsupported) = default;
};

template <class T>
using Outcome = std::expected<T, Unsupported>;

// `return unsupported;` from any Outcome<T> function; `r == unsupported`.
inline constexpr std::unexpected<Unsupported> unsupported{Unsupported{}};

// What keeps the answers in registers: two bytes, trivially copied and
// destroyed (libstdc++ 12 does not make the assignments trivial too).
template <class T>
inline constexpr bool kRegisterSized = sizeof(Outcome<T>) == 2 &&
                                       std::is_trivially_copy_constructible_v<Outcome<T>> &&
                                       std::is_trivially_destructible_v<Outcome<T>>;
static_assert(kRegisterSized<bool> && kRegisterSized<void>);

}  // namespace orvandel::core
