#include "wt/open_config.hpp"

#include <wiredtiger.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "wt/cstring.hpp"

namespace orvandel::wt {
namespace {

// A configuration file of the home as WiredTiger 3.2.1's file reader turns
// it into one text. It reads the file behind a newline of its own (so that a
// comment on the first line is skipped like any other) but walks only as
// many bytes as the file holds: the file's last byte is never read, which is
// why WiredTiger's own files end with a newline.
std::string joined_lines(std::string_view file) {
  std::string buffer;
  buffer.reserve(file.size() + 1);
  buffer.push_back('\n');
  buffer.append(file);
  std::string text;
  std::size_t at = 0;
  std::size_t left = file.size();
  bool quoted = false;
  while (left > 0) {
    const char c = buffer[at];
    // A backslash pair passes untouched, and neither half starts or ends a
    // quoted string; an escaped newline is dropped with its backslash.
    if (c == '\\' && left > 1) {
      if (buffer[at + 1] != '\n') text.append(buffer, at, 2);
      at += 2;
      left -= 2;
      continue;
    }
    // Inside a quoted string everything is taken, newlines too.
    if (quoted || c != '\n') {
      if (c == '"') quoted = !quoted;
      text.push_back(c);
      ++at;
      --left;
      continue;
    }
    // A newline is a comma; white space after it (blank lines included) is
    // skipped, and so is a line whose first other character is '#'.
    for (;;) {
      text.push_back(',');
      while (--left > 0 && std::isspace(static_cast<unsigned char>(buffer[++at]))) {
      }
      if (left == 0 || buffer[at] != '#') break;
      while (--left > 0 && buffer[++at] != '\n') {
      }
      if (left == 0) break;
    }
  }
  // WiredTiger keeps the text as a C string.
  if (const auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The joined text of a configuration file of the home; none when it is
// missing or empty, as WiredTiger skips it then.
WtResult<std::optional<std::string>> read_config_file(const std::filesystem::path& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(WtError::from_code(errno));
  }
  std::string content;
  char chunk[4096];
  for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0;) {
    content.append(chunk, got);
  }
  // A folder of that name opens but cannot be read: WiredTiger fails too.
  if (std::ferror(file.get())) return std::unexpected(WtError::from_code(errno != 0 ? errno : EIO));
  if (content.empty()) return std::nullopt;
  return joined_lines(content);
}

using ParserHandle =
    std::unique_ptr<WT_CONFIG_PARSER, decltype([](WT_CONFIG_PARSER* parser) { parser->close(parser); })>;

WtResult<ParserHandle> open_parser(const std::string& text) {
  WT_CONFIG_PARSER* parser = nullptr;
  // No session: a text WiredTiger cannot parse is reported on standard
  // error, as its open reported it.
  if (const int rc = wiredtiger_config_parser_open(nullptr, text.data(), text.size(), &parser); rc != 0) {
    return std::unexpected(WtError::from_code(rc));
  }
  return ParserHandle(parser);
}

// The whole text parses: WiredTiger checks every layer at its open, while a
// look-up may stop before a layer.
WtResult<void> check_parses(const std::string& text) {
  auto parser = open_parser(text);
  if (!parser) return std::unexpected(std::move(parser.error()));
  WT_CONFIG_ITEM key;
  WT_CONFIG_ITEM value;
  int rc = 0;
  while ((rc = (*parser)->next(parser->get(), &key, &value)) == 0) {
  }
  if (rc == WT_NOTFOUND) return {};
  return std::unexpected(WtError::from_code(rc));
}

// Settings looked up in a stack of texts as WiredTiger's own look-up does:
// from the last text to the first, the first that sets the key winning
// (within a text, its last setting). The items point into the texts. The
// first failure is kept and the fallbacks answered after it.
class Stack {
 public:
  explicit Stack(std::span<const std::string> layers) : layers_(layers) {}

  bool flag(const char* key, bool fallback) {
    const auto item = find(key);
    return item ? item->val != 0 : fallback;
  }

  std::uint64_t size(const char* key, std::uint64_t fallback) {
    const auto item = find(key);
    // WiredTiger refuses a negative figure for every key read here.
    return item ? static_cast<std::uint64_t>(std::max<std::int64_t>(item->val, 0)) : fallback;
  }

  // Quotes are already gone; escapes stay, as WiredTiger uses the string.
  std::string text(const char* key) {
    const auto item = find(key);
    return item ? std::string(item->str, item->len) : std::string();
  }

  std::optional<WtError>& error() { return error_; }

 private:
  std::optional<WT_CONFIG_ITEM> find(const char* key) {
    if (error_) return std::nullopt;
    for (auto layer = layers_.rbegin(); layer != layers_.rend(); ++layer) {
      auto parser = open_parser(*layer);
      if (!parser) {
        error_ = std::move(parser.error());
        return std::nullopt;
      }
      WT_CONFIG_ITEM item;
      const int rc = (*parser)->get(parser->get(), key, &item);
      if (rc == 0) return item;
      if (rc != WT_NOTFOUND) {
        error_ = WtError::from_code(rc);
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::span<const std::string> layers_;
  std::optional<WtError> error_;
};

}  // namespace

WtResult<OpenConfig> read_open_config(std::string_view home, std::string_view text) {
  // The open refuses such a text; so does its reading.
  auto open_text = detail::c_string(text);
  if (!open_text) return std::unexpected(std::move(open_text.error()));
  const std::filesystem::path folder{std::string(home)};

  // Only the open's text can turn the variable off; the variable itself, or
  // the open's text, the base file (WiredTiger refuses both keys in the
  // files).
  Stack open_stack(std::span(&*open_text, 1));
  const bool use_environment = open_stack.flag("use_environment", true);
  if (open_stack.error()) return std::unexpected(std::move(*open_stack.error()));
  std::optional<std::string> environment;
  if (const char* value = std::getenv("WIREDTIGER_CONFIG");
      use_environment && value != nullptr && *value != '\0') {
    environment = value;
  }
  std::vector<std::string> switches{*open_text};
  if (environment) switches.push_back(*environment);
  Stack switch_stack(switches);
  const bool config_base = switch_stack.flag("config_base", true);
  if (switch_stack.error()) return std::unexpected(std::move(*switch_stack.error()));

  OpenConfig config;
  if (config_base) {
    auto base = read_config_file(folder / "WiredTiger.basecfg");
    if (!base) return std::unexpected(std::move(base.error()));
    if (*base) config.layers.push_back(std::move(**base));
  }
  config.layers.push_back(std::move(*open_text));
  auto user = read_config_file(folder / "WiredTiger.config");
  if (!user) return std::unexpected(std::move(user.error()));
  if (*user) config.layers.push_back(std::move(**user));
  if (environment) config.layers.push_back(std::move(*environment));
  for (const std::string& layer : config.layers) {
    if (auto parses = check_parses(layer); !parses) return std::unexpected(std::move(parses.error()));
  }

  Stack stack(config.layers);
  const OpenConfig defaults;
  config.in_memory = stack.flag("in_memory", defaults.in_memory);
  config.readonly = stack.flag("readonly", defaults.readonly);
  LogConfig& log = config.log;
  log.enabled = stack.flag("log.enabled", defaults.log.enabled);
  const std::string log_path = stack.text("log.path");
  // An absolute path stands alone; a relative one is under the home.
  log.folder = log_path.empty() ? std::string(home) : (folder / log_path).string();
  log.file_max = stack.size("log.file_max", defaults.log.file_max);
  log.prealloc = stack.flag("log.prealloc", defaults.log.prealloc);
  log.zero_fill = stack.flag("log.zero_fill", defaults.log.zero_fill);
  log.archive = stack.flag("log.archive", defaults.log.archive);
  log.file_extend = stack.size("file_extend.log", defaults.log.file_extend);
  config.checkpoint_retention =
      stack.size("debug_mode.checkpoint_retention", defaults.checkpoint_retention);
  config.cache_bytes = stack.size("cache_size", defaults.cache_bytes);
  // Up to 100 a percentage of the cache, above it bytes (WiredTiger refuses
  // more than the cache).
  const std::uint64_t dirty_trigger = stack.size("eviction_dirty_trigger", 20);
  config.dirty_trigger_bytes =
      dirty_trigger <= 100 ? config.cache_bytes / 100 * dirty_trigger +
                                 config.cache_bytes % 100 * dirty_trigger / 100
                           : dirty_trigger;
  if (stack.error()) return std::unexpected(std::move(*stack.error()));
  return config;
}

}  // namespace orvandel::wt
