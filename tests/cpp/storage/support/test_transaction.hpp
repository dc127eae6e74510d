// Rows a test writes directly on a storage's own sessions. The storage's
// connection refuses cursor writes outside a transaction, so the test
// writes them in one, begun and committed on the session itself: the disk
// guard watches the storage's commits, not a fixture's.
#pragma once

#include <gtest/gtest.h>

#include "wt/session.hpp"

namespace orvandel::testing {

// Begins a transaction on `session`; commit() commits it, and one not
// committed when this goes (a failed assertion on the way) is rolled back.
// A step WiredTiger refuses fails the test.
class TestTransaction {
 public:
  explicit TestTransaction(wt::WtSession& session);
  ~TestTransaction();
  TestTransaction(const TestTransaction&) = delete;
  TestTransaction& operator=(const TestTransaction&) = delete;

  void commit();

 private:
  wt::WtSession& session_;
};

// Runs `write` (which writes on `session`, and may assert) in one
// transaction, committed unless an assertion failed in it.
template <class Write>
void commit_in_transaction(wt::WtSession& session, Write&& write) {
  TestTransaction transaction(session);
  write();
  if (!::testing::Test::HasFatalFailure()) transaction.commit();
}

}  // namespace orvandel::testing
