// The handle's two helpers that the oplog calls below open and close.
#include "storage/common/storage.hpp"

#include <chrono>
#include <utility>

#include "storage/common/api.hpp"

namespace orvandel::storage {

std::optional<StorageError> panic_error(const Storage& storage) {
  auto error = storage.conn->panic_error();
  if (!error) return std::nullopt;
  return StorageError::from_wt(std::move(*error));
}

// A panic takes precedence: the disk guard's error is consulted only when the connection reports
// none. An empty result means that neither refuses.
std::optional<StorageError> refusal_error(const Storage& storage) {
  if (auto panic = panic_error(storage)) return panic;
  return storage.runtime->disk_space.error();
}

bool opened_in_this_process(const Storage& storage) { return storage.opened_by.is_current(); }

StorageError fork_refusal(const Storage& storage) {
  return StorageError::opened_before_fork(storage.home, storage.opened_by.pid());
}

std::int64_t now_unix_secs() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  // A system clock set before 1970 gives a negative count, answered as 0. The cast above drops
  // fractions, so 1.9 seconds gives 1.
  return secs < 0 ? 0 : static_cast<std::int64_t>(secs);
}

}  // namespace orvandel::storage
