// Names for the storage's own threads. The kernel keeps at most 15 bytes of
// a thread's name, so longer names are cut to their first 15 bytes (the
// full name stays in diagnostics).
#pragma once

#include <string>
#include <string_view>

namespace orvandel::storage {

inline constexpr std::size_t kMaxOsThreadName = 15;

// The first 15 bytes of `name`.
std::string os_thread_name(std::string_view name);

// Names the calling thread; a failure leaves the name unchanged.
void set_current_thread_name(std::string_view name);

}  // namespace orvandel::storage
