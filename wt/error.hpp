// WiredTiger failures as values. Every non-zero WiredTiger return code becomes
// a `WtError` carrying the code unchanged and WiredTiger's own text for it; the
// binding interprets no code itself (only cursor movement reads WT_NOTFOUND as
// the end of the rows). Code 22 is also the binding's own argument error.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

namespace orvandel::wt {

// The return codes that callers test.
inline constexpr std::int32_t kRollback = -31800;      // WT_ROLLBACK: write conflict
inline constexpr std::int32_t kDuplicateKey = -31801;  // WT_DUPLICATE_KEY (overwrite=false)
inline constexpr std::int32_t kNotFound = -31803;      // WT_NOTFOUND: no such row
inline constexpr std::int32_t kInvalidArgument = 22;   // EINVAL

struct WtError {
  std::int32_t code = 0;
  std::string message;

  // WiredTiger's text for the code (wiredtiger_strerror), decoded lossily.
  static WtError from_code(int code);
  // The binding's argument error: a text argument with a NUL byte inside.
  static WtError interior_nul();
  // The binding's refusal of a cursor write outside a transaction (code 22).
  static WtError outside_transaction();

  // "WiredTiger error {code}: {message}".
  std::string display() const;
  // WtError { code: -31800, message: "..." } with the message escaped.
  std::string debug() const;

  bool operator==(const WtError&) const = default;
};

template <class T>
using WtResult = std::expected<T, WtError>;

// Ok for 0, the error of the code otherwise.
WtResult<void> check(int code);

}  // namespace orvandel::wt
