// A session of the handle's pool for one call (session_pool.hpp), its
// failure as a StorageError (WT_ROLLBACK as WriteConflict). The lease is a
// WtSession; it is handed back, its transaction rolled back if one is still
// running, when it is released. Its cursors go before it.
#pragma once

#include "storage/common/errors.hpp"
#include "storage/common/session_pool.hpp"
#include "storage/common/storage.hpp"

namespace orvandel::storage {

inline Result<SessionLease> open_session(const Storage& storage) {
  return storage.sessions->lease();
}

}  // namespace orvandel::storage
