// Filling the disk at a chosen point of a long write: the handle's guard is
// made to find no room above the reserve, as a reading on a full file
// system would (a charge held that no file system holds), either now or at
// the n-th ddl_step of a given name, until the disk is freed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/common/storage.hpp"
#include "storage/ddl/steps.hpp"

namespace orvandel::storage::testing {

// A reserve of `bytes` on the file system holding `path`, which holds both
// the log and the data, its drainers' floor at `drain_floor`.
DiskReserve reserve_on(std::string path, std::uint64_t bytes, std::uint64_t drain_floor);

// From now on the guard of `storage` refuses every Call and Open commit,
// until free_disk. The handle is not stopped by it.
void fill_disk(Storage& storage);
// Gives the room of fill_disk back.
void free_disk(Storage& storage);

// While it lives, the disk of `storage` fills at the `nth` step named
// `step` (ddl/steps.hpp); it is freed when the object goes, if it filled.
// One at a time.
class FillDiskAtStep {
 public:
  FillDiskAtStep(Storage& storage, std::string_view step, int nth);
  ~FillDiskAtStep();
  FillDiskAtStep(const FillDiskAtStep&) = delete;
  FillDiskAtStep& operator=(const FillDiskAtStep&) = delete;
};

}  // namespace orvandel::storage::testing
