// A new WiredTiger session on the handle's connection, its failure as a
// StorageError (WT_ROLLBACK as WriteConflict). Handle operations open one per
// call and release it, with its cursors, before returning.
#pragma once

#include "storage/errors.hpp"
#include "storage/storage.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline Result<wt::WtSession> open_session(const Storage& storage) {
  return from_wt_result(storage.conn->open_session());
}

}  // namespace orvandel::storage
