/*
 * Turns the caller's options and the environment into one OpenSettings value, with an explicit
 * option taking precedence over its variable except where durability is forced.
 */
#include "storage/recovery/settings.hpp"

#include "storage/common/env.hpp"

namespace orvandel::storage {

OpenSettings settle_open_settings(const StorageOptions& options) {
  OpenSettings s;
  s.config = options.config ? *options.config : std::string(kDefaultWtConfig);
  // Both durability variables are read whatever the option holds.
  bool forced_durable = env_is_one("ORVANDEL_FORCE_DURABLE");
  bool durable_default = !env_is_one("ORVANDEL_TEST_FAST_STORAGE");
  // Forcing wins even over an option of false; without it, an option of true still beats the
  // fast-storage default of off.
  s.durable = forced_durable || options.durable.value_or(durable_default);
  s.oplog_nonlogged = options.oplog_nonlogged ? *options.oplog_nonlogged
                                              : env_present("ORVANDEL_OPLOG_NONLOGGED");
  s.data_nonlogged_requested = options.data_nonlogged ? *options.data_nonlogged
                                                      : env_present("ORVANDEL_DATA_NONLOGGED");
  s.oplog_async =
      options.oplog_async ? *options.oplog_async : env_present("ORVANDEL_OPLOG_ASYNC");
  // Searches the settled text, so it has to follow the choice of config above.
  s.in_memory = s.config.find("in_memory=true") != std::string::npos;
  return s;
}

}  // namespace orvandel::storage
