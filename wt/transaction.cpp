/*
 * An open transaction is owned through one session pointer: begin sets it, a move hands it over,
 * and commit and rollback both clear it before calling the session, so a second call finds null.
 */
#include "wt/transaction.hpp"

#include <utility>

namespace orvandel::wt {

WtResult<WtTransaction> WtTransaction::begin(WtSession& session,
                                             std::optional<std::string_view> config) {
  // A failed begin returns before a guard exists, so no rollback follows.
  if (auto begun = session.begin_transaction(config); !begun) {
    return std::unexpected(std::move(begun.error()));
  }
  return WtTransaction(session);
}

WtTransaction::WtTransaction(WtTransaction&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)) {}

WtTransaction& WtTransaction::operator=(WtTransaction&& other) noexcept {
  if (this != &other) {
    // Resolves the transaction still held here; overwriting the pointer first would leave it open
    // with no guard.
    rollback();
    session_ = std::exchange(other.session_, nullptr);
  }
  return *this;
}

WtTransaction::~WtTransaction() { rollback(); }

WtResult<void> WtTransaction::commit() {
  WtSession* session = std::exchange(session_, nullptr);
  if (session == nullptr) return std::unexpected(WtError::from_code(kInvalidArgument));
  return session->commit_transaction();
}

void WtTransaction::rollback() noexcept {
  WtSession* session = std::exchange(session_, nullptr);
  // Skipped when the session reports no open transaction, for instance one ended directly on the
  // session.
  if (session != nullptr && session->in_transaction()) (void)session->rollback_transaction();
}

}  // namespace orvandel::wt
