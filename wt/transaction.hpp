// WtTransaction: a transaction on a WtSession that is rolled back unless it
// was committed, so that an early return cannot leave it open.
//
// Used by the thread that uses its session, and released before that
// session. Move-only; a moved-from guard does nothing. Commit resolves the
// transaction whatever WiredTiger answers (WT_ROLLBACK included), so the
// destructor then has nothing left to roll back.
#pragma once

#include <optional>
#include <string_view>

#include "wt/error.hpp"
#include "wt/session.hpp"

namespace orvandel::wt {

class WtTransaction {
 public:
  // Begins a transaction on `session`; an absent configuration is passed as
  // null.
  static WtResult<WtTransaction> begin(WtSession& session,
                                       std::optional<std::string_view> config = std::nullopt);

  WtTransaction(WtTransaction&& other) noexcept;
  WtTransaction& operator=(WtTransaction&& other) noexcept;
  WtTransaction(const WtTransaction&) = delete;
  WtTransaction& operator=(const WtTransaction&) = delete;
  ~WtTransaction();

  // Commits; afterwards the guard holds nothing, whatever the result. A
  // guard already resolved answers the argument error (code 22).
  WtResult<void> commit();
  // Rolls back now (ignoring WiredTiger's result); afterwards the guard holds
  // nothing.
  void rollback() noexcept;

 private:
  explicit WtTransaction(WtSession& session) : session_(&session) {}

  WtSession* session_ = nullptr;  // none once resolved or moved from
};

}  // namespace orvandel::wt
