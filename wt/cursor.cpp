/*
 * Carries typed keys and values between callers and one WiredTiger cursor, turning return codes
 * into results. A setter normally copies its bytes, hands WiredTiger a pointer to the copy and
 * only then drops the copy it replaces, because the library may read them later, when an operation
 * runs. Getters fill locals, then return owned copies or, in the view forms, pointers in place.
 * Insert, update and remove first pass through count_write, which refuses the write or adds its
 * size to the session's tally from the key and value already set.
 */
#include "wt/cursor.hpp"

#include <wiredtiger.h>

#include <utility>

#include "base/utf8.hpp"

namespace orvandel::wt {
namespace {

// The item only borrows the vector's buffer. Moving the vector into a field afterwards keeps that
// pointer good; copying it there would not.
WT_ITEM item_over(const std::vector<char>& bytes, std::size_t size) {
  WT_ITEM item{};
  item.data = bytes.data();
  item.size = size;
  return item;
}

std::string text_of(const char* s) { return s == nullptr ? std::string() : lossy_utf8(s); }

// Null data gives an empty view whatever the size field says.
std::string_view view_of(const WT_ITEM& item) {
  if (item.data == nullptr) return {};
  return {static_cast<const char*>(item.data), item.size};
}

// The length comes from scanning to the NUL, which a null pointer does not allow, hence the test.
std::string_view view_of(const char* s) { return s == nullptr ? std::string_view() : s; }

std::string bytes_of(const WT_ITEM& item) { return std::string(view_of(item)); }

// Comparing the counts first keeps the column iterator from running past its end. Kept strings
// hold no NUL, so a column with one inside never matches and goes on to copy_strings, which
// refuses it.
bool same_strings(const std::vector<std::string>& kept,
                  std::initializer_list<std::string_view> columns) {
  if (kept.size() != columns.size()) return false;
  auto column = columns.begin();
  for (const std::string& k : kept) {
    if (k != *column++) return false;
  }
  return true;
}

// Running off the end is an ordinary answer for a scan, so WT_NOTFOUND becomes false; other
// non-zero codes, WT_ROLLBACK among them, stay errors.
WtResult<bool> moved(int rc) {
  if (rc == 0) return true;
  if (rc == WT_NOTFOUND) return false;
  return std::unexpected(WtError::from_code(rc));
}

}  // namespace

// The vectors hand over their buffers, so the pointers WiredTiger holds stay valid under the new
// owner. The source is left with a null cursor_, which makes its close skip the handle.
WtCursor::WtCursor(WtCursor&& other) noexcept
    : key_strings_(std::move(other.key_strings_)),
      key_bytes_(std::move(other.key_bytes_)),
      value_bytes_(std::move(other.value_bytes_)),
      writes_(std::exchange(other.writes_, nullptr)),
      cursor_(std::exchange(other.cursor_, nullptr)) {}

WtCursor& WtCursor::operator=(WtCursor&& other) noexcept {
  if (this != &other) {
    // The old cursor must be closed before the assignments below free the bytes it may still point
    // at; overwriting cursor_ without this would also leak the handle.
    close();
    key_strings_ = std::move(other.key_strings_);
    key_bytes_ = std::move(other.key_bytes_);
    value_bytes_ = std::move(other.value_bytes_);
    writes_ = std::exchange(other.writes_, nullptr);
    cursor_ = std::exchange(other.cursor_, nullptr);
  }
  return *this;
}

WtCursor::~WtCursor() { close(); }

void WtCursor::close() noexcept {
  if (cursor_ != nullptr) {
    (void)cursor_->close(cursor_);
    cursor_ = nullptr;
  }
  // Only now may the bytes WiredTiger pointed at go.
  key_strings_.clear();
  key_bytes_.clear();
  value_bytes_.clear();
}

WtResult<std::vector<std::string>> WtCursor::copy_strings(
    std::initializer_list<std::string_view> columns) {
  std::vector<std::string> copies;
  copies.reserve(columns.size());
  for (std::string_view column : columns) {
    // A NUL in any column drops the copies made so far, and nothing has reached WiredTiger yet.
    if (column.find('\0') != std::string_view::npos) {
      return std::unexpected(WtError::interior_nul());
    }
    copies.emplace_back(column);
  }
  return copies;
}

std::vector<char> WtCursor::copy_bytes(std::string_view bytes) {
  std::vector<char> copy;
  copy.reserve(bytes.size() == 0 ? 1 : bytes.size());  // never a null data pointer
  copy.assign(bytes.begin(), bytes.end());
  return copy;
}

// set_key is variadic, so nothing checks the arguments: the strings plus the tail must match the
// cursor's key format in number and type. The strings must number one to three, as the default
// branch passes exactly three.
template <class... Tail>
void WtCursor::pass_string_key(const std::vector<std::string>& strings, Tail... tail) {
  constexpr std::size_t kMaxColumns = 3;
  const char* c[kMaxColumns] = {};
  for (std::size_t i = 0; i < strings.size() && i < kMaxColumns; ++i) c[i] = strings[i].c_str();
  switch (strings.size()) {
    case 1: cursor_->set_key(cursor_, c[0], tail...); break;
    case 2: cursor_->set_key(cursor_, c[0], c[1], tail...); break;
    default: cursor_->set_key(cursor_, c[0], c[1], c[2], tail...); break;
  }
}

template <class... Tail>
WtResult<void> WtCursor::set_string_key(std::initializer_list<std::string_view> columns,
                                        Tail... tail) {
  // The common repeat (the same table prefix, another record) reuses the
  // copies WiredTiger already points at.
  if (same_strings(key_strings_, columns)) {
    // The whole key is still set again, since the tail may differ: after ("t", "n", 1), a key
    // ("t", "n", 2) reuses both strings and passes the new integer.
    pass_string_key(key_strings_, tail...);
    return {};
  }
  auto strings = copy_strings(columns);
  if (!strings) return std::unexpected(std::move(strings.error()));
  // These pointers survive the move below because the vector moves as a whole. Moving string by
  // string would relocate the characters of short strings stored inside the string objects.
  pass_string_key(*strings, tail...);
  key_strings_ = std::move(*strings);  // the previous copies go only now
  return {};
}

WtResult<void> WtCursor::set_key_s(std::string_view a) { return set_string_key({a}); }

void WtCursor::set_key_q(std::int64_t a) { cursor_->set_key(cursor_, a); }

// Kept apart from the 64-bit setter because a variadic call reads the argument at the width the
// key format names.
void WtCursor::set_key_i(std::int32_t a) { cursor_->set_key(cursor_, a); }

WtResult<void> WtCursor::set_key_ss(std::string_view a, std::string_view b) {
  return set_string_key({a, b});
}

WtResult<void> WtCursor::set_key_ssq(std::string_view a, std::string_view b, std::int64_t c) {
  return set_string_key({a, b}, c);
}

WtResult<void> WtCursor::set_key_sss(std::string_view a, std::string_view b, std::string_view c) {
  return set_string_key({a, b, c});
}

WtResult<void> WtCursor::set_key_ssu(std::string_view a, std::string_view b,
                                     std::string_view bytes) {
  std::vector<char> copy = copy_bytes(bytes);
  const WT_ITEM item = item_over(copy, bytes.size());
  auto set = set_string_key({a, b}, &item);
  // Stored only on success: if a or b is refused, the cursor keeps its old key, whose bytes must
  // stay alive.
  if (set) key_bytes_ = std::move(copy);
  return set;
}

WtResult<void> WtCursor::set_key_sssu(std::string_view a, std::string_view b, std::string_view c,
                                      std::string_view bytes) {
  std::vector<char> copy = copy_bytes(bytes);
  const WT_ITEM item = item_over(copy, bytes.size());
  // The item travels as the tail, so WiredTiger receives four key arguments: three strings and a
  // pointer to the item.
  auto set = set_string_key({a, b, c}, &item);
  if (set) key_bytes_ = std::move(copy);
  return set;
}

WtResult<std::string> WtCursor::get_key_s() const {
  const char* s = nullptr;
  // The local is read only after the check, since a failed get_key need not have filled it.
  if (auto ok = check(cursor_->get_key(cursor_, &s)); !ok) return std::unexpected(ok.error());
  return text_of(s);
}

WtResult<std::int64_t> WtCursor::get_key_q() const {
  std::int64_t a = 0;
  if (auto ok = check(cursor_->get_key(cursor_, &a)); !ok) return std::unexpected(ok.error());
  return a;
}

WtResult<std::tuple<std::string, std::string>> WtCursor::get_key_ss() const {
  const char* a = nullptr;
  const char* b = nullptr;
  if (auto ok = check(cursor_->get_key(cursor_, &a, &b)); !ok) return std::unexpected(ok.error());
  return std::tuple(text_of(a), text_of(b));
}

WtResult<std::tuple<std::string, std::string, std::int64_t>> WtCursor::get_key_ssq() const {
  auto key = get_key_ssq_view();
  if (!key) return std::unexpected(std::move(key.error()));
  const auto& [a, b, c] = *key;
  // The views are copied before returning, while the cursor has not moved and they still point at
  // the row.
  return std::tuple(lossy_utf8(a), lossy_utf8(b), c);
}

WtResult<std::tuple<std::string, std::string, std::string>> WtCursor::get_key_sss() const {
  const char* a = nullptr;
  const char* b = nullptr;
  const char* c = nullptr;
  if (auto ok = check(cursor_->get_key(cursor_, &a, &b, &c)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::tuple(text_of(a), text_of(b), text_of(c));
}

WtResult<std::tuple<std::string, std::string, std::string>> WtCursor::get_key_ssu() const {
  const char* a = nullptr;
  const char* b = nullptr;
  WT_ITEM c{};
  if (auto ok = check(cursor_->get_key(cursor_, &a, &b, &c)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::tuple(text_of(a), text_of(b), bytes_of(c));
}

WtResult<std::tuple<std::string, std::string, std::string, std::string>> WtCursor::get_key_sssu()
    const {
  auto key = get_key_sssu_view();
  if (!key) return std::unexpected(std::move(key.error()));
  const auto& [a, b, c, d] = *key;
  // The last column is bytes, not text, so it is copied exactly; lossy decoding could change it.
  return std::tuple(lossy_utf8(a), lossy_utf8(b), lossy_utf8(c), std::string(d));
}

WtResult<std::tuple<std::string_view, std::string_view, std::int64_t>>
WtCursor::get_key_ssq_view() const {
  const char* a = nullptr;
  const char* b = nullptr;
  std::int64_t c = 0;
  if (auto ok = check(cursor_->get_key(cursor_, &a, &b, &c)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::tuple(view_of(a), view_of(b), c);
}

WtResult<std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>>
WtCursor::get_key_sssu_view() const {
  const char* a = nullptr;
  const char* b = nullptr;
  const char* c = nullptr;
  WT_ITEM d{};
  if (auto ok = check(cursor_->get_key(cursor_, &a, &b, &c, &d)); !ok) {
    return std::unexpected(ok.error());
  }
  return std::tuple(view_of(a), view_of(b), view_of(c), view_of(d));
}

void WtCursor::set_value_q(std::int64_t value) { cursor_->set_value(cursor_, value); }

void WtCursor::set_key_raw(std::string_view packed) {
  // Assigning a vector from a range inside itself is undefined, so a key that points into
  // key_bytes_ takes the fresh copy below.
  const bool inside_kept = packed.data() >= key_bytes_.data() &&
                           packed.data() < key_bytes_.data() + key_bytes_.size();
  // Once a 40-byte key has been kept, a 12-byte one fits in its room and allocates nothing. An
  // empty key goes below, where copy_bytes gives it a non-null pointer.
  if (!inside_kept && !packed.empty() && packed.size() <= key_bytes_.capacity()) {
    // WiredTiger reads the old key only in an operation, and none runs
    // before the new one is handed over.
    key_bytes_.assign(packed.begin(), packed.end());
    const WT_ITEM item = item_over(key_bytes_, packed.size());
    cursor_->set_key(cursor_, &item);
    return;
  }
  std::vector<char> copy = copy_bytes(packed);
  const WT_ITEM item = item_over(copy, packed.size());
  cursor_->set_key(cursor_, &item);
  // The old bytes go only here, after the new key is set and after `packed`, which may lie within
  // them, has been copied.
  key_bytes_ = std::move(copy);
}

WtResult<std::string> WtCursor::pack_strings(std::initializer_list<std::string_view> columns) {
  std::string packed;
  for (std::string_view column : columns) {
    if (column.find('\0') != std::string_view::npos) {
      return std::unexpected(WtError::interior_nul());
    }
    // The closing NUL ends the column: "ab" and "c" pack to five bytes, and the prefix for "ab"
    // does not match a row whose column is "abc". An inner NUL would read as such an end, so it is
    // refused above.
    packed.append(column).push_back('\0');
  }
  return packed;
}

WtResult<std::string> WtCursor::get_key_raw() const {
  WT_ITEM item{};
  if (auto ok = check(cursor_->get_key(cursor_, &item)); !ok) return std::unexpected(ok.error());
  return bytes_of(item);
}

WtResult<std::string_view> WtCursor::get_key_raw_view() const {
  WT_ITEM item{};
  if (auto ok = check(cursor_->get_key(cursor_, &item)); !ok) return std::unexpected(ok.error());
  return view_of(item);
}

namespace {

// A non-negative integer packs as 10xxxxxx (0 to 63), 110xxxxx and one more
// byte (64 on), or 1110 and the count of the big-endian bytes that follow
// (8256 on); scans and look-ups pack and read these here, one per row.
// Negative ones go through the library.
constexpr std::int64_t kTwoByteBase = 64;
// The two-byte form carries 5 + 8 = 13 bits, so it covers 8192 values from 64 on, and the next
// form starts at 64 + 8192.
constexpr std::int64_t kMultiByteBase = 8256;

}  // namespace

// Each form subtracts the base where its range starts, so a value has one encoding. Markers rise
// with the ranges and bytes are big-endian, so for non-negative values byte order is numeric
// order.
void WtCursor::append_packed_int(std::string& out, std::int64_t value) {
  if (value >= 0 && value < kTwoByteBase) {
    out.push_back(static_cast<char>(0x80 | value));
  } else if (value >= kTwoByteBase && value < kMultiByteBase) {
    const std::int64_t v = value - kTwoByteBase;
    // 1000 leaves 936, hex 3a8, and packs as c3 a8. The largest remainder, 8191, puts 31 in the
    // five low bits and leaves the marker intact.
    out.push_back(static_cast<char>(0xc0 | (v >> 8)));
    out.push_back(static_cast<char>(v & 0xff));
  } else if (value >= kMultiByteBase) {
    const auto v = static_cast<std::uint64_t>(value - kMultiByteBase);
    // Starting at one gives 8256, whose remainder is 0, a byte of its own: e1 00. 10000 leaves
    // 1744, hex 6d0, and packs as e2 06 d0. The limit of 8 also keeps the shift below the width of
    // v.
    int length = 1;
    while (length < 8 && (v >> (8 * length)) != 0) ++length;
    out.push_back(static_cast<char>(0xe0 | length));
    for (int i = length - 1; i >= 0; --i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  } else {
    char buffer[16];
    std::size_t size = 0;
    // A q packs in at most 9 bytes: neither call can fail.
    (void)wiredtiger_struct_size(nullptr, &size, "q", value);
    (void)wiredtiger_struct_pack(nullptr, buffer, sizeof buffer, "q", value);
    out.append(buffer, size);
  }
}

// Reverses append_packed_int. The short forms are taken only when the size matches exactly, so
// extra or lacking bytes are not silently accepted there.
WtResult<std::int64_t> WtCursor::unpack_int(std::string_view packed) const {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(packed[i]); };
  if (!packed.empty()) {
    const std::uint8_t first = byte(0);
    if ((first & 0xc0) == 0x80 && packed.size() == 1) return first & 0x3f;
    if ((first & 0xe0) == 0xc0 && packed.size() == 2) {
      // For c3 a8 this is 64 + (3 << 8 | a8) = 64 + 936 = 1000.
      return kTwoByteBase + (static_cast<std::int64_t>(first & 0x1f) << 8 | byte(1));
    }
    const std::size_t length = first & 0x0f;
    // Seven bytes stay below 2^56, so neither the cast nor adding the base can overflow;
    // eight-byte values are left to the library.
    if ((first & 0xf0) == 0xe0 && length <= 7 && packed.size() == 1 + length) {
      std::uint64_t value = 0;
      for (std::size_t i = 1; i <= length; ++i) value = value << 8 | byte(i);
      return kMultiByteBase + static_cast<std::int64_t>(value);
    }
  }
  std::int64_t value = 0;
  // Takes what the forms above did not match, such as negative numbers and empty input, and the
  // library's code decides whether it is an error.
  if (auto ok = check(wiredtiger_struct_unpack(cursor_->session, packed.data(), packed.size(),
                                               "q", &value));
      !ok) {
    return std::unexpected(ok.error());
  }
  return value;
}

void WtCursor::set_value_u(std::string_view bytes) {
  // Copying first also allows `bytes` to point into the current value_bytes_, which is freed only
  // by the last line.
  std::vector<char> copy = copy_bytes(bytes);
  const WT_ITEM item = item_over(copy, bytes.size());
  cursor_->set_value(cursor_, &item);
  value_bytes_ = std::move(copy);
}

WtResult<std::int64_t> WtCursor::get_value_q() const {
  std::int64_t value = 0;
  if (auto ok = check(cursor_->get_value(cursor_, &value)); !ok) {
    return std::unexpected(ok.error());
  }
  return value;
}

WtResult<std::string> WtCursor::get_value_u() const {
  auto value = get_value_u_view();
  if (!value) return std::unexpected(std::move(value.error()));
  return std::string(*value);
}

WtResult<std::string_view> WtCursor::get_value_u_view() const {
  WT_ITEM item{};
  if (auto ok = check(cursor_->get_value(cursor_, &item)); !ok) {
    return std::unexpected(ok.error());
  }
  return view_of(item);
}

WtResult<std::string> WtCursor::get_value_s() const {
  const char* s = nullptr;
  if (auto ok = check(cursor_->get_value(cursor_, &s)); !ok) return std::unexpected(ok.error());
  return text_of(s);
}

WtResult<std::int64_t> WtCursor::get_statistic_value() const {
  const char* description = nullptr;
  const char* printed = nullptr;
  std::int64_t value = 0;
  // get_value fills one argument per column, so the two strings must be passed even though only
  // the number is wanted.
  if (auto ok = check(cursor_->get_value(cursor_, &description, &printed, &value)); !ok) {
    return std::unexpected(ok.error());
  }
  return value;
}

WtResult<bool> WtCursor::next() { return moved(cursor_->next(cursor_)); }

WtResult<bool> WtCursor::prev() { return moved(cursor_->prev(cursor_)); }

WtResult<void> WtCursor::reset() { return check(cursor_->reset(cursor_)); }

// Goes through check rather than moved, so a missing key is an error result here, not false as at
// the end of a scan.
WtResult<void> WtCursor::search() { return check(cursor_->search(cursor_)); }

// With rows 10 and 20, a search for 15 may land on either: negative means 10, positive 20. A
// forward scan from 15 must therefore call next once when the result is negative.
WtResult<int> WtCursor::search_near() {
  int exact = 0;
  if (auto ok = check(cursor_->search_near(cursor_, &exact)); !ok) {
    return std::unexpected(ok.error());
  }
  return exact;
}

// The key and value as WiredTiger packed them when they were set.
WtResult<void> WtCursor::count_write(bool value) {
  // A moved-from cursor has no writes_ and is refused here, before cursor_, which is null then
  // too, is read.
  if (writes_ == nullptr) return std::unexpected(WtError::outside_transaction());
  if (!writes_->in_transaction && writes_->need_transaction) {
    return std::unexpected(WtError::outside_transaction());
  }
  // A 20-byte key with a 100-byte value counts 64 + 20 + 100 = 184, so the 1425th such write in a
  // transaction reaches the 262144 bytes of a bulk write. Removing that row counts 84.
  std::uint64_t bytes = kWriteOverheadBytes + cursor_->key.size;
  if (value) bytes += cursor_->value.size;
  // Counted before WiredTiger runs the write, so one that then fails stays in the tally until the
  // transaction ends.
  writes_->count_bytes(bytes);
  return {};
}

WtResult<void> WtCursor::insert() {
  // Key and value must both be set by now, because both sizes are read here.
  if (auto counted = count_write(true); !counted) return counted;
  return check(cursor_->insert(cursor_));
}

WtResult<void> WtCursor::update() {
  if (auto counted = count_write(true); !counted) return counted;
  return check(cursor_->update(cursor_));
}

// WiredTiger 3.2.1's remove, on a positioned cursor whose page is marked for
// eviction, releases the page (which may free it there and then) before
// searching again, yet leaves the cursor's value pointing into it; that
// search copies the values of the session's positioned cursors, reading freed
// memory. Its other movements drop the value first; here a value of the
// cursor's own replaces it (remove ignores the value).
WtResult<void> WtCursor::remove() {
  // Comes before the value is replaced, so a refused removal leaves the cursor's value as it was.
  if (auto counted = count_write(false); !counted) return counted;
  replace_value_in_tree();
  return check(cursor_->remove(cursor_));
}

void WtCursor::replace_value_in_tree() {
  // A view makes the comparisons below compare the format's text rather than its address.
  const std::string_view format = cursor_->value_format;
  // A raw cursor takes every value as bytes, whatever the table's format.
  if (format == "u" || (cursor_->flags & WT_CURSTD_RAW) != 0) {
    // The raw test stands ahead of the integer branch because a raw cursor on a "q" table expects
    // a WT_ITEM pointer, not an integer. The empty value still gets a real buffer, kept in
    // value_bytes_.
    set_value_u({});
  } else if (format == "q") {
    set_value_q(0);
  } else if (format == "S") {
    // The literal lives as long as the program, so no kept copy is needed.
    cursor_->set_value(cursor_, "");
  }
}

}  // namespace orvandel::wt
