/*
 * Looks up one dotted path in configuration text and turns the string found into a size or a
 * boolean. config_value runs a Reader, whose list and item call each other to go down into nested
 * lists while one position, at_, moves forward. A match does not stop the walk, so a later one
 * replaces it. stacked_open_config relies on that: it joins its sources with commas, weakest
 * first.
 */
#include "wt/config_text.hpp"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

namespace orvandel::wt {
namespace {

bool opens(char c) { return c == '(' || c == '[' || c == '{'; }
bool closes(char c) { return c == ')' || c == ']' || c == '}'; }

// A walk over the items of a text, depth first, keeping the last value seen
// for the path asked.
class Reader {
 public:
  Reader(std::string_view text, std::string_view path) : text_(text), path_(path) {}

  std::optional<std::string> run() {
    std::vector<std::string> prefix;
    list(prefix);
    return found_;
  }

 private:
  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // A key or a plain value: up to a separator, quotes kept out.
  std::string token() {
    skip_space();
    if (at_ < text_.size() && text_[at_] == '"') {
      // The first quote after the opening one ends the token, with no escapes; when there is none,
      // the rest of the text is taken.
      const std::size_t end = text_.find('"', at_ + 1);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      std::string quoted(text_.substr(at_ + 1, stop - at_ - 1));
      at_ = end == std::string_view::npos ? text_.size() : end + 1;
      return quoted;
    }
    const std::size_t begin = at_;
    while (at_ < text_.size() && text_[at_] != ',' && text_[at_] != '=' && text_[at_] != ':' &&
           !opens(text_[at_]) && !closes(text_[at_])) {
      ++at_;
    }
    std::string_view raw = text_.substr(begin, at_ - begin);
    while (!raw.empty() && std::isspace(static_cast<unsigned char>(raw.back()))) {
      raw.remove_suffix(1);
    }
    return std::string(raw);
  }

  // Items until the end of the text or the bracket that closes this list.
  void list(std::vector<std::string>& prefix) {
    while (at_ < text_.size()) {
      skip_space();
      if (at_ >= text_.size()) return;
      // A closing bracket ends the list whichever kind opened it. At the top level it ends the
      // whole walk, and what was found so far is kept.
      if (closes(text_[at_])) {
        ++at_;
        return;
      }
      if (text_[at_] == ',') {
        ++at_;
        continue;
      }
      if (opens(text_[at_])) {
        // A bare nested list (a list value's element): its keys keep the
        // outer path.
        ++at_;
        list(prefix);
        continue;
      }
      item(prefix);
    }
  }

  void item(std::vector<std::string>& prefix) {
    std::string key = token();
    skip_space();
    const bool has_value = at_ < text_.size() && (text_[at_] == '=' || text_[at_] == ':');
    if (!has_value) {
      note(prefix, key, "true");
      return;
    }
    ++at_;
    skip_space();
    if (at_ < text_.size() && opens(text_[at_])) {
      ++at_;
      // For "log=(file_max=1)" the prefix holds "log" while the inner list is read, so note builds
      // "log.file_max". The list itself is not noted: asking for "log" finds nothing here.
      prefix.push_back(std::move(key));
      list(prefix);
      prefix.pop_back();
      return;
    }
    // "a=," notes an empty string, which differs from a path never named.
    note(prefix, key, token());
  }

  void note(const std::vector<std::string>& prefix, const std::string& key, std::string value) {
    if (key.empty()) return;
    std::string path;
    for (const std::string& part : prefix) path.append(part).push_back('.');
    path.append(key);
    if (path == path_) found_ = std::move(value);
  }

  // Views, not copies: the caller's text and path must outlive the Reader, while found_ owns its
  // characters.
  std::string_view text_;
  std::string_view path_;
  std::size_t at_ = 0;
  std::optional<std::string> found_;
};

}  // namespace

std::optional<std::string> config_value(std::string_view text, std::string_view path) {
  return Reader(text, path).run();
}

std::optional<std::uint64_t> config_size(std::string_view value) {
  std::size_t at = 0;
  std::uint64_t number = 0;
  while (at < value.size() && std::isdigit(static_cast<unsigned char>(value[at]))) {
    const auto digit = static_cast<std::uint64_t>(value[at] - '0');
    // Tested before multiplying, which would wrap: 18446744073709551615 passes, one more is
    // refused.
    if (number > (UINT64_MAX - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
    ++at;
  }
  if (at == 0) return std::nullopt;
  for (; at < value.size(); ++at) {
    int shift = 0;
    switch (std::tolower(static_cast<unsigned char>(value[at]))) {
      case 'b': shift = 0; break;
      case 'k': shift = 10; break;
      case 'm': shift = 20; break;
      case 'g': shift = 30; break;
      case 't': shift = 40; break;
      case 'p': shift = 50; break;
      default: return std::nullopt;
    }
    // Refuses a shift that would lose high bits: 16383p fits, 16384p does not. Suffixes apply in
    // turn, so 128MB is shifted by 20, then by 0, giving 134217728.
    if (shift > 0 && number > (UINT64_MAX >> shift)) return std::nullopt;
    number <<= shift;
  }
  return number;
}

std::optional<bool> config_bool(std::string_view value) {
  if (value == "true") return true;
  if (value == "false") return false;
  // Suffixes are accepted here too: "1k" is true, "0k" false.
  if (auto number = config_size(value)) return *number != 0;
  return std::nullopt;
}

namespace {

// The lines of a configuration file WiredTiger reads from the home, as one
// text; empty when there is none.
std::string config_file_text(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::string text;
  for (std::string line; std::getline(file, line);) {
    if (line.empty() || line.front() == '#') continue;
    // The comma stands for the line break. list skips empty items, so a nested list spread over
    // several lines still reads as one.
    text.append(line).push_back(',');
  }
  return text;
}

}  // namespace

std::string stacked_open_config(std::string_view home, std::string_view text) {
  const std::filesystem::path folder{std::string(home)};
  std::string stacked = config_file_text(folder / "WiredTiger.basecfg") +
                        config_file_text(folder / "WiredTiger.config") + std::string(text);
  // WiredTiger reads the variable as it is, with getenv.
  if (const char* environment = std::getenv("WIREDTIGER_CONFIG")) {
    stacked.append(",").append(environment);
  }
  return stacked;
}

}  // namespace orvandel::wt
