// Stand-in until the reader over WiredTiger's parser lands.
#include "wt/open_config.hpp"

#include "wt/config_text.hpp"

namespace orvandel::wt {

WtResult<OpenConfig> read_open_config(std::string_view home, std::string_view text) {
  const std::string stacked = stacked_open_config(home, text);
  OpenConfig config;
  auto flag = [&](const char* key, bool otherwise) {
    auto value = config_value(stacked, key);
    return value ? config_bool(*value).value_or(otherwise) : otherwise;
  };
  auto size = [&](const char* key, std::uint64_t otherwise) {
    auto value = config_value(stacked, key);
    return value ? config_size(*value).value_or(otherwise) : otherwise;
  };
  config.in_memory = flag("in_memory", false);
  config.readonly = flag("readonly", false);
  config.log.enabled = flag("log.enabled", false);
  auto path = config_value(stacked, "log.path");
  config.log.folder = std::string(home);
  if (path && !path->empty()) {
    config.log.folder = path->front() == '/' ? *path : std::string(home) + "/" + *path;
  }
  config.log.file_max = size("log.file_max", config.log.file_max);
  config.log.prealloc = flag("log.prealloc", true);
  config.log.zero_fill = flag("log.zero_fill", false);
  config.log.archive = flag("log.archive", true);
  config.log.file_extend = size("file_extend.log", 0);
  config.cache_bytes = size("cache_size", config.cache_bytes);
  const std::uint64_t trigger = size("eviction_dirty_trigger", 20);
  config.dirty_trigger_bytes =
      trigger <= 100 ? config.cache_bytes / 100 * trigger : std::min(trigger, config.cache_bytes);
  return config;
}

}  // namespace orvandel::wt
