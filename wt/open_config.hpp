// The configuration in effect for a WiredTiger open, read as WiredTiger
// 3.2.1 reads it, for the figures the handle must know and WiredTiger
// offers no query of (statistics may be off): where the log lives and how
// large its files are, what it keeps ahead, what the cache may hold dirty.
//
// WiredTiger stacks the texts of an open, later settings winning key by key
// (a nested key such as log.file_max on its own):
//   1. its defaults;
//   2. the home's base file WiredTiger.basecfg (the settings the home was
//      created with), unless the open's text or WIREDTIGER_CONFIG says
//      config_base=false;
//   3. the open's text;
//   4. the home's user file WiredTiger.config, its lines joined as
//      WiredTiger's file reader joins them (a newline is a comma unless it is
//      quoted or escaped by a backslash; a line whose first character after
//      white space is '#' is a comment);
//   5. the variable WIREDTIGER_CONFIG, unless the open's text says
//      use_environment=false.
// Each text is read with WiredTiger's own parser (its quoting, escapes,
// nested lists and size suffixes).
//
// No WiredTiger connection: safe from any thread, before or after an open.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wt/error.hpp"

namespace orvandel::wt {

struct LogConfig {
  bool enabled = false;
  // Where the log files live: the home, or log.path taken relative to the
  // home when it is not absolute.
  std::string folder;
  std::uint64_t file_max = std::uint64_t{100} << 20;
  // Log files created ahead by WiredTiger's log server (WiredTigerPreplog.*).
  bool prealloc = true;
  // A new log file is written whole with zeros, not extended.
  bool zero_fill = false;
  // Log files no checkpoint needs any more are removed.
  bool archive = true;
  // file_extend=(log=N): 0 when not set.
  std::uint64_t file_extend = 0;
};

struct OpenConfig {
  bool in_memory = false;
  bool readonly = false;
  LogConfig log;
  // debug_mode=(checkpoint_retention=N): the log files of the last N
  // checkpoints are kept.
  std::uint64_t checkpoint_retention = 0;
  std::uint64_t cache_bytes = std::uint64_t{100} << 20;
  // eviction_dirty_trigger as bytes (a value up to 100 is a percentage of
  // the cache).
  std::uint64_t dirty_trigger_bytes = 0;
  // The texts read, in the stack's order (for messages and tests).
  std::vector<std::string> layers;
};

// The configuration in effect for an open of `home` with `text`, read from
// the home's files and the environment as they are now. Fails (with
// WiredTiger's error) only when a text cannot be parsed, which an open that
// succeeded rules out.
WtResult<OpenConfig> read_open_config(std::string_view home, std::string_view text);

}  // namespace orvandel::wt
