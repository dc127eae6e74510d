// Settings read out of WiredTiger configuration text, as WiredTiger reads
// them, for the few figures the handle must know and WiredTiger 3.2.1
// offers no query of (the disk reserve's arithmetic, disk_space.hpp).
//
// The text is a list of "key=value" items (":" works as "="), separated by
// commas; a value may be a nested list in parentheses, brackets or braces,
// or a quoted string; a key alone means "true". A key inside a nested list
// is named by its path ("log.file_max"). When a key is given more than once,
// the last one counts, as it does for WiredTiger, within one text and across
// the texts it stacks (stacked_open_config).
//
// No WiredTiger call; only stacked_open_config reads files and the
// environment.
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

// The configuration WiredTiger stacks for an open of `home` with `text`, as
// one text in the order it reads them, later settings winning: the home's
// base file WiredTiger.basecfg (the settings the home was created with), its
// user file WiredTiger.config, `text`, then WIREDTIGER_CONFIG. Read from the
// texts rather than from WiredTiger's statistics, which a configuration may
// switch off.
std::string stacked_open_config(std::string_view home, std::string_view text);

// A boolean as WiredTiger reads one: "true"/"false" or a number (0 false).
std::optional<bool> config_bool(std::string_view value);

}  // namespace orvandel::wt
