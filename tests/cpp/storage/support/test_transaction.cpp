/*
 * Ties a transaction to an object's life: the constructor begins it, and the destructor rolls back
 * only if the session still has one open, as after a skipped commit().
 */
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::testing {

TestTransaction::TestTransaction(wt::WtSession& session) : session_(session) {
  auto begun = session_.begin_transaction();
  EXPECT_TRUE(begun) << begun.error().display();
}

TestTransaction::~TestTransaction() {
  if (session_.in_transaction()) (void)session_.rollback_transaction();
}

void TestTransaction::commit() {
  auto committed = session_.commit_transaction();
  EXPECT_TRUE(committed) << committed.error().display();
}

}  // namespace orvandel::testing
