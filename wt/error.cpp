/*
 * Builds WtError values from WiredTiger codes or the binding's own refusals, and renders them as
 * text.
 */
#include "wt/error.hpp"

#include <wiredtiger.h>

#include "base/utf8.hpp"

namespace orvandel::wt {

WtError WtError::from_code(int code) {
  const char* text = wiredtiger_strerror(code);
  return WtError{code, text == nullptr ? std::string() : lossy_utf8(text)};
}

WtError WtError::interior_nul() {
  return WtError{kInvalidArgument, "argument contains an interior NUL byte"};
}

// Shares code 22 with interior_nul, so only the message tells the two apart.
WtError WtError::outside_transaction() {
  return WtError{kInvalidArgument, "a cursor write outside a transaction"};
}

std::string WtError::display() const {
  return "WiredTiger error " + std::to_string(code) + ": " + message;
}

std::string WtError::debug() const {
  return "WtError { code: " + std::to_string(code) + ", message: " + debug_quote(message) + " }";
}

WtResult<void> check(int code) {
  if (code == 0) return {};
  // WT_NOTFOUND (-31803) fails here too; a caller expecting it must test the code.
  return std::unexpected(WtError::from_code(code));
}

}  // namespace orvandel::wt
