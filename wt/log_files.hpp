// WiredTiger's log files in their folder (the home, or log=(path)):
// WiredTigerLog.NNNNNNNNNN, numbered from 1 in the order the log moves to
// them, and, with log=(prealloc=true), files made ahead by WiredTiger's log
// server (WiredTigerPreplog.*), each renamed to the next log file's name
// when the log moves on. WiredTiger removes log files oldest first, every
// file older than the one in which the last checkpoint began (unless the
// configuration keeps them), and never the file it writes: the files on
// disk run without a gap from the oldest still needed to the newest.
//
// Only the file system is read (no WiredTiger call): safe from any thread,
// with or without a connection open on the folder's home.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace orvandel::wt {

// The number of the newest log file in `folder`; none when it holds no log
// file (a log that is off, an in-memory engine) or cannot be read.
std::optional<std::uint32_t> newest_log_file(const std::string& folder);

// How many preallocated log files wait in `folder`.
std::uint32_t preallocated_log_file_count(const std::string& folder);

// Follows the newest log file of a folder with a stat or two a look: the
// file after the newest seen, while it exists; and, when the newest seen is
// gone (a checkpoint let WiredTiger remove it and the files after it that
// were written between two looks), one listing of the folder. So a look
// finds the newest file whatever the pace of writing and of removal.
// One thread at a time.
class LogFollower {
 public:
  explicit LogFollower(std::string folder);

  // The newest log file now; none when the folder held no log file at
  // construction (the open creates the first one when the log is on).
  std::optional<std::uint32_t> newest();

 private:
  std::string folder_;
  std::optional<std::uint32_t> newest_;
};

}  // namespace orvandel::wt
