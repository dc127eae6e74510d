// Time-zone arguments of the date operators.
//
// A time-zone argument is taken as written in the operand, never evaluated:
// absent or Null means UTC; a String is a fixed offset ("+05:30", "-0800"),
// one of the UTC names, or an IANA zone name looked up by exact name in the
// system zone database (/usr/share/zoneinfo). Named zones give the total
// offset (standard time plus daylight saving) in force at the UTC instant;
// past the last transition a zone file lists (2037 on this platform), the
// zone file's POSIX rule decides, so later summers keep their daylight time.
//
// Thread-safe. The zone database is read once per process; the rule of a
// zone file is read once per zone and kept under a mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bson/value.hpp"

namespace orvandel::core::expr {

// The minutes east of UTC of a fixed offset: "UTC", "GMT", "Etc/UTC" and
// "Etc/GMT" give 0; "+" or "-" followed by exactly four digits HHMM once
// every ':' is removed, with HH at most 23 and MM at most 59. None for any
// other text (Z, +5, +05, +24:00, utc, zone names).
std::optional<std::int64_t> parse_fixed_offset(std::string_view text);

// The offset in milliseconds east of UTC of an IANA zone at a UTC instant.
// None for an unknown name or an instant outside the years -262143 to
// 262142.
std::optional<std::int64_t> named_zone_offset_ms(std::string_view name, std::int64_t utc_ms);

// The offset in milliseconds of a time-zone argument (null when absent) at a
// UTC instant; none for an unknown zone, an argument that is not a String or
// Null, or a named zone at an instant outside its year range.
std::optional<std::int64_t> resolve_timezone_offset(const Value* timezone, std::int64_t utc_ms);

// The local instant of a UTC instant under a time-zone argument; none when
// the zone cannot be resolved or the sum leaves the 64-bit range.
std::optional<std::int64_t> local_instant(const Value* timezone, std::int64_t utc_ms);

}  // namespace orvandel::core::expr
