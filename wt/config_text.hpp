// Settings read out of WiredTiger configuration text, as WiredTiger reads
// them, for the few figures the handle must know and WiredTiger 3.2.1
// offers no query of (the disk reserve's arithmetic, disk_space.hpp).
//
// The text is a list of "key=value" items (":" works as "="), separated by
// commas; a value may be a nested list in parentheses, brackets or braces,
// or a quoted string; a key alone means "true". A key inside a nested list
// is named by its path ("log.file_max"). When a key is given more than once,
// the last one counts, as it does for WiredTiger, within one text and across
// the texts it stacks (the open's, then WIREDTIGER_CONFIG).
//
// Pure: no WiredTiger call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvandel::wt {

// The last value given for `path` in `text`, without quotes; none when the
// text never names it or cannot be read past a point before it.
std::optional<std::string> config_value(std::string_view text, std::string_view path);

// A size as WiredTiger reads one: decimal digits, then any of the suffixes
// b/B (bytes), k/K, m/M, g/G, t/T, p/P (powers of 1024), as in "128MB".
// None for anything else, or beyond 64 bits.
std::optional<std::uint64_t> config_size(std::string_view value);

// A boolean as WiredTiger reads one: "true"/"false" or a number (0 false).
std::optional<bool> config_bool(std::string_view value);

}  // namespace orvandel::wt
