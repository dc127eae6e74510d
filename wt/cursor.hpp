// WtCursor: the owning handle on one WiredTiger cursor, with one typed setter
// and getter per column layout of the storage's tables, so that no caller
// formats WiredTiger's variable arguments itself.
//
// Column letters: s a string (WiredTiger "S": no NUL byte inside), q a signed
// 64-bit integer, u a byte string; a statistics cursor's key is i, a signed
// 32-bit integer (the statistic's number).
//
// Kept-alive copies: WiredTiger keeps pointing at a single string or byte
// column it was given until the next operation runs, so the cursor owns the
// bytes it last handed over: the string columns of the last key set with any
// string column (replaced by the next such key; integer keys leave them), the
// byte column of the last key that had one, and the last byte value. New
// copies are handed over before the old ones are freed.
//
// A string column with a NUL byte inside is the argument error (code 22),
// returned before WiredTiger is called; the cursor's key is left as it was.
// A key set with the same string columns as the kept ones reuses them.
// Getters return owned copies (strings decoded lossily as UTF-8, null data as
// empty), valid after the cursor moves on. The `_view` getters return the
// bytes in place instead (strings undecoded): they point into WiredTiger's
// buffers and are valid only until the cursor moves, is reset, or its
// session runs another operation, so a caller reads them and copies what it
// keeps before the next step.
//
// Used by one thread, inside the session that opened it, and released before
// that session. Release closes the cursor (ignoring WiredTiger's result) and
// only then frees the copies. Move-only.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "wt/error.hpp"

struct __wt_cursor;

namespace orvandel::wt {

class WtSession;

// What each cursor write counts towards its session's bytes besides its key
// and value: a log record's header and a page cell's, generously.
inline constexpr std::uint64_t kWriteOverheadBytes = 64;

// A running transaction that has written this many bytes is a bulk write
// (WtConnection::bulk_transactions): a short one never comes near it.
inline constexpr std::uint64_t kBulkTransactionBytes = 256 * 1024;

namespace detail {
// A session's transaction as its cursors see it (session.hpp).
struct SessionWrites {
  bool in_transaction = false;
  // Writes outside a transaction are refused.
  bool need_transaction = false;
  std::uint64_t bytes = 0;
  // The connection's count of bulk transactions, and whether this one is in
  // it.
  std::atomic<std::int64_t>* bulk_transactions = nullptr;
  bool counted_as_bulk = false;

  void count_bytes(std::uint64_t written) noexcept {
    bytes += written;
    if (counted_as_bulk || !in_transaction || bytes < kBulkTransactionBytes) return;
    if (bulk_transactions == nullptr) return;
    bulk_transactions->fetch_add(1, std::memory_order_relaxed);
    counted_as_bulk = true;
  }
  // The transaction ended (or never ran past the count).
  void end_transaction() noexcept {
    in_transaction = false;
    bytes = 0;
    if (!counted_as_bulk) return;
    bulk_transactions->fetch_sub(1, std::memory_order_relaxed);
    counted_as_bulk = false;
  }
};
}  // namespace detail

// A long write made of many transactions that each stay under
// kBulkTransactionBytes fills the cache as fast as one large transaction:
// while this mark lives the connection counts it as one bulk write more, for
// its whole run. Made by WtSession::bulk_run.
class BulkRun {
 public:
  explicit BulkRun(std::atomic<std::int64_t>* bulk_transactions) noexcept
      : bulk_transactions_(bulk_transactions) {
    if (bulk_transactions_ != nullptr) bulk_transactions_->fetch_add(1, std::memory_order_relaxed);
  }
  BulkRun(const BulkRun&) = delete;
  BulkRun& operator=(const BulkRun&) = delete;
  ~BulkRun() {
    if (bulk_transactions_ != nullptr) bulk_transactions_->fetch_sub(1, std::memory_order_relaxed);
  }

 private:
  std::atomic<std::int64_t>* bulk_transactions_;
};

class WtCursor {
 public:
  WtCursor(WtCursor&& other) noexcept;
  WtCursor& operator=(WtCursor&& other) noexcept;
  WtCursor(const WtCursor&) = delete;
  WtCursor& operator=(const WtCursor&) = delete;
  ~WtCursor();

  // Keys.
  WtResult<void> set_key_s(std::string_view a);
  void set_key_q(std::int64_t a);
  void set_key_i(std::int32_t a);
  WtResult<void> set_key_ss(std::string_view a, std::string_view b);
  WtResult<void> set_key_ssq(std::string_view a, std::string_view b, std::int64_t c);
  WtResult<void> set_key_sss(std::string_view a, std::string_view b, std::string_view c);
  WtResult<void> set_key_ssu(std::string_view a, std::string_view b, std::string_view bytes);
  WtResult<void> set_key_sssu(std::string_view a, std::string_view b, std::string_view c,
                              std::string_view bytes);

  WtResult<std::string> get_key_s() const;
  WtResult<std::int64_t> get_key_q() const;
  WtResult<std::tuple<std::string, std::string>> get_key_ss() const;
  WtResult<std::tuple<std::string, std::string, std::int64_t>> get_key_ssq() const;
  WtResult<std::tuple<std::string, std::string, std::string>> get_key_sss() const;
  WtResult<std::tuple<std::string, std::string, std::string>> get_key_ssu() const;
  WtResult<std::tuple<std::string, std::string, std::string, std::string>> get_key_sssu() const;
  WtResult<std::tuple<std::string_view, std::string_view, std::int64_t>> get_key_ssq_view() const;
  WtResult<std::tuple<std::string_view, std::string_view, std::string_view, std::string_view>>
  get_key_sssu_view() const;

  // On a cursor opened with "raw": the key as WiredTiger packs it (a string
  // column is its bytes and a NUL, so the string columns that begin a key
  // give every row under them one byte prefix). The bytes are kept like a
  // byte column's, in the room of the last such copy when they fit (a run of
  // look-ups allocates once); the getter's copy is exact (no UTF-8
  // decoding).
  void set_key_raw(std::string_view packed);
  WtResult<std::string> get_key_raw() const;
  // The same bytes in place, valid until the cursor moves.
  WtResult<std::string_view> get_key_raw_view() const;
  // The packed bytes of string columns that begin a key: every row under
  // them starts with these on a raw cursor. A column with a NUL byte inside
  // is the argument error.
  static WtResult<std::string> pack_strings(std::initializer_list<std::string_view> columns);
  // Appends the integer column ('q') packed as a raw key holds it after its
  // string columns.
  static void append_packed_int(std::string& out, std::int64_t value);
  // The integer column ('q') packed as `packed`, the bytes after a raw key's
  // string columns.
  WtResult<std::int64_t> unpack_int(std::string_view packed) const;

  // Values.
  void set_value_q(std::int64_t value);
  void set_value_u(std::string_view bytes);

  WtResult<std::int64_t> get_value_q() const;
  WtResult<std::string> get_value_u() const;
  WtResult<std::string_view> get_value_u_view() const;
  WtResult<std::string> get_value_s() const;
  // On a statistics cursor (value "SSq": description, printed value, value):
  // the value.
  WtResult<std::int64_t> get_statistic_value() const;

  // Movements: true when positioned on a row, false at the end (WT_NOTFOUND).
  WtResult<bool> next();
  WtResult<bool> prev();
  WtResult<void> reset();

  // A missing key is kNotFound.
  WtResult<void> search();
  // Negative: landed on the nearest smaller key; 0: on the key; positive: on
  // the nearest larger key. An empty table or range is kNotFound.
  WtResult<int> search_near();
  // Writes. On a connection that refuses writes outside a transaction
  // (the storage's, which commits every transaction through its disk
  // guard), insert, update and remove outside one, where WiredTiger would
  // commit the write by itself unchecked, fail with
  // WtError::outside_transaction before WiredTiger is called.
  WtResult<void> insert();
  WtResult<void> update();
  // An absent key is kNotFound. A value set before is dropped: remove first
  // gives the cursor a value of its own, so that no value of the cursor points
  // into a page that the removal lets go of.
  WtResult<void> remove();

  // The string columns of the last string-column key set (for checks).
  const std::vector<std::string>& kept_key_strings() const { return key_strings_; }

 private:
  friend class WtSession;

  WtCursor(__wt_cursor* cursor, detail::SessionWrites* writes)
      : writes_(writes), cursor_(cursor) {}
  void close() noexcept;
  // Counts a write of the key (and with `value`, the value) set now into
  // the session's transaction; outside one, the write is refused.
  WtResult<void> count_write(bool value);
  // Sets an empty value (zero for an integer), in the cursor's value format.
  void replace_value_in_tree();
  // Copies the string columns, failing on a NUL byte inside any of them.
  static WtResult<std::vector<std::string>> copy_strings(
      std::initializer_list<std::string_view> columns);
  static std::vector<char> copy_bytes(std::string_view bytes);
  // Sets a key of one to three string columns followed by `tail` (an integer
  // or a WT_ITEM pointer), keeping the string copies.
  template <class... Tail>
  WtResult<void> set_string_key(std::initializer_list<std::string_view> columns, Tail... tail);
  template <class... Tail>
  void pass_string_key(const std::vector<std::string>& strings, Tail... tail);

  // Vectors, not strings: a moved vector keeps its buffer, so the pointers
  // handed to WiredTiger stay valid when the copies move into these fields.
  std::vector<std::string> key_strings_;
  std::vector<char> key_bytes_;
  std::vector<char> value_bytes_;
  detail::SessionWrites* writes_ = nullptr;
  __wt_cursor* cursor_ = nullptr;
};

}  // namespace orvandel::wt
