// The settings an open works from, settled from the caller's options and the
// environment, in this order: configuration text; ORVANDEL_FORCE_DURABLE
// ("is one") forces durability; ORVANDEL_TEST_FAST_STORAGE ("is one") makes
// durability default to off; ORVANDEL_OPLOG_NONLOGGED, ORVANDEL_DATA_NONLOGGED
// and ORVANDEL_OPLOG_ASYNC count when present (read only when the option is
// absent); in_memory is a plain substring test for "in_memory=true".
// Reads the environment on every call; otherwise pure.
#pragma once

#include <string>

#include "storage/common/storage.hpp"

namespace orvandel::storage {

struct OpenSettings {
  std::string config;
  bool durable = true;
  bool oplog_nonlogged = false;
  bool data_nonlogged_requested = false;
  bool oplog_async = false;
  bool in_memory = false;
  bool operator==(const OpenSettings&) const = default;
};

OpenSettings settle_open_settings(const StorageOptions& options);

}  // namespace orvandel::storage
