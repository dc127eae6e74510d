// WiredTiger's log files in a home: WiredTigerLog.NNNNNNNNNN, numbered from
// 1 in the order the log moves to them, each allocated whole (file_max)
// when the log reaches it. WiredTiger removes a file once no checkpoint
// needs it, so the files a home holds are those from the file in which the
// last checkpoint began to the newest.
//
// Both functions only look at the file system (no WiredTiger call): safe
// from any thread, with or without a connection open on the home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvandel::wt {

// The number of the newest log file in `home`; none when the home holds no
// log file (a log that is off, an in-memory engine) or cannot be read.
std::optional<std::uint32_t> newest_log_file(const std::string& home);

// Whether log file `number` exists in `home`: one stat, for a check made
// often.
bool log_file_exists(const std::string& home, std::uint32_t number);

// How many log files `home` holds.
std::uint32_t log_file_count(const std::string& home);

}  // namespace orvandel::wt
