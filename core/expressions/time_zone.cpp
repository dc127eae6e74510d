// Named zones come from the date/tz library over the system zone files. The
// library answers from the explicit transitions of a file and keeps the last
// one's offset for ever after, which would put every summer after 2037 in
// standard time; so for instants at or after a file's last transition the
// offset comes from the POSIX rule at the file's end (its "footer"), read
// here from the file's 64-bit section.
#include "core/expressions/time_zone.hpp"

#include <date/tz.h>

#include <array>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/expressions/calendar.hpp"
#include "core/expressions/posix_tz.hpp"

namespace orvandel::core::expr {
namespace {

constexpr std::string_view kZoneDirectory = "/usr/share/zoneinfo/";
// Zone files are a few kilobytes; anything far larger is not one.
constexpr std::size_t kMaxZoneFileBytes = 1 << 20;

// What a zone file says about instants after its explicit transitions.
struct ZoneTail {
  // Files without transitions, and version 1 files (which have no rule),
  // are answered by the library throughout.
  bool library_throughout = true;
  std::int64_t last_transition_s = 0;
  // None when the file's rule is empty or not understood: instants after
  // the last transition then have no known offset.
  std::optional<PosixTz> rule;
};

std::uint32_t read_be32(std::string_view bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

std::int64_t read_be64(std::string_view bytes, std::size_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<std::int64_t>(v);
}

// The six counts of a TZif header at `at`: isut, isstd, leap, time, type,
// char. None when the header is not there.
std::optional<std::array<std::uint64_t, 6>> tzif_counts(std::string_view bytes, std::size_t at) {
  constexpr std::size_t kHeaderBytes = 44;
  if (at > bytes.size() || bytes.size() - at < kHeaderBytes) return std::nullopt;
  if (bytes.substr(at, 4) != "TZif") return std::nullopt;
  std::array<std::uint64_t, 6> counts{};
  for (std::size_t i = 0; i < 6; ++i) counts[i] = read_be32(bytes, at + 20 + 4 * i);
  return counts;
}

// The tail of a TZif file; none when the file is malformed.
std::optional<ZoneTail> parse_zone_tail(std::string_view bytes) {
  constexpr std::size_t kHeaderBytes = 44;
  auto v1 = tzif_counts(bytes, 0);
  if (!v1) return std::nullopt;
  ZoneTail tail;
  if (bytes[4] < '2') return tail;
  const auto [isut1, isstd1, leap1, time1, type1, char1] = *v1;
  const std::uint64_t v1_body = time1 * 5 + type1 * 6 + char1 + leap1 * 8 + isstd1 + isut1;
  if (v1_body > bytes.size()) return std::nullopt;
  const std::size_t v2_at = kHeaderBytes + static_cast<std::size_t>(v1_body);
  auto v2 = tzif_counts(bytes, v2_at);
  if (!v2) return std::nullopt;
  const auto [isut, isstd, leap, time, type, chars] = *v2;
  const std::uint64_t v2_body = time * 9 + type * 6 + chars + leap * 12 + isstd + isut;
  const std::size_t body_at = v2_at + kHeaderBytes;
  if (v2_body > bytes.size() - body_at) return std::nullopt;
  const std::size_t footer_at = body_at + static_cast<std::size_t>(v2_body);
  if (footer_at >= bytes.size() || bytes[footer_at] != '\n') return std::nullopt;
  const std::size_t footer_end = bytes.find('\n', footer_at + 1);
  if (footer_end == std::string_view::npos) return std::nullopt;
  if (time == 0) return tail;

  tail.library_throughout = false;
  tail.last_transition_s = read_be64(bytes, body_at + static_cast<std::size_t>(time - 1) * 8);
  tail.rule = parse_posix_tz(bytes.substr(footer_at + 1, footer_end - footer_at - 1));
  return tail;
}

std::optional<ZoneTail> load_zone_tail(const std::string& zone_name) {
  std::ifstream in(std::string(kZoneDirectory) + zone_name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes;
  std::array<char, 4096> buffer;
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    bytes.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > kMaxZoneFileBytes) return std::nullopt;
  }
  return parse_zone_tail(bytes);
}

// The tail of a zone, read once per process. A file that cannot be read is
// remembered as such (an empty pointer), so that it is not read again for
// every document.
std::shared_ptr<const ZoneTail> zone_tail(const date::time_zone& zone) {
  static std::mutex mutex;
  static std::map<const date::time_zone*, std::shared_ptr<const ZoneTail>> tails;
  std::lock_guard lock(mutex);
  auto it = tails.find(&zone);
  if (it != tails.end()) return it->second;
  std::shared_ptr<const ZoneTail> tail;
  if (auto loaded = load_zone_tail(zone.name())) {
    tail = std::make_shared<const ZoneTail>(std::move(*loaded));
  }
  tails.emplace(&zone, tail);
  return tail;
}

const date::time_zone* find_zone(std::string_view name) {
  // "localtime" is the machine's own setting, not a zone name.
  if (name.empty() || name == "localtime") return nullptr;
  try {
    return date::locate_zone(name);
  } catch (...) {
    // Unknown names, and a zone database that cannot be read.
    return nullptr;
  }
}

}  // namespace

std::optional<std::int64_t> parse_fixed_offset(std::string_view text) {
  if (text == "UTC" || text == "GMT" || text == "Etc/UTC" || text == "Etc/GMT") return 0;
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  std::array<int, 4> digits{};
  std::size_t n = 0;
  for (char c : text.substr(1)) {
    if (c == ':') continue;
    if (c < '0' || c > '9' || n == digits.size()) return std::nullopt;
    digits[n++] = c - '0';
  }
  if (n != digits.size()) return std::nullopt;
  const int hours = digits[0] * 10 + digits[1];
  const int minutes = digits[2] * 10 + digits[3];
  if (hours > 23 || minutes > 59) return std::nullopt;
  const std::int64_t total = hours * 60 + minutes;
  return text[0] == '-' ? -total : total;
}

std::optional<std::int64_t> named_zone_offset_ms(std::string_view name, std::int64_t utc_ms) {
  const date::time_zone* zone = find_zone(name);
  if (zone == nullptr) return std::nullopt;
  const std::int64_t year = civil_from_days(split_instant(utc_ms).day).year;
  if (year < kIsoMinYear || year > kIsoMaxYear) return std::nullopt;
  const std::int64_t seconds = floor_div(utc_ms, kMsPerSecond);

  const std::shared_ptr<const ZoneTail> tail = zone_tail(*zone);
  if (!tail) return std::nullopt;
  if (!tail->library_throughout && seconds >= tail->last_transition_s) {
    if (!tail->rule) return std::nullopt;
    return posix_tz_offset_at(*tail->rule, seconds) * kMsPerSecond;
  }
  try {
    const date::sys_info info =
        zone->get_info(date::sys_seconds{std::chrono::seconds{seconds}});
    return static_cast<std::int64_t>(info.offset.count()) * kMsPerSecond;
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::int64_t> resolve_timezone_offset(const Value* timezone, std::int64_t utc_ms) {
  if (timezone == nullptr || timezone->is_null()) return 0;
  const std::string* text = timezone->as_string();
  if (text == nullptr) return std::nullopt;
  if (auto minutes = parse_fixed_offset(*text)) return *minutes * kMsPerMinute;
  return named_zone_offset_ms(*text, utc_ms);
}

std::optional<std::int64_t> local_instant(const Value* timezone, std::int64_t utc_ms) {
  auto offset = resolve_timezone_offset(timezone, utc_ms);
  if (!offset) return std::nullopt;
  return checked_add(utc_ms, *offset);
}

}  // namespace orvandel::core::expr
