// Filling the disk at a chosen point of a long write: the handle's guard is
// made to trip as a reading below the reserve would (a charge no file system
// holds), either now or at the n-th ddl_step of a given name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "storage/common/storage.hpp"
#include "storage/ddl/steps.hpp"

namespace orvandel::storage::testing {

// Trips the guard of the handle for good.
void trip_disk_guard(Storage& storage);

// While it lives, the guard of `storage` trips at the `nth` step named
// `step` (ddl/steps.hpp). One at a time.
class TripAtStep {
 public:
  TripAtStep(Storage& storage, std::string_view step, int nth);
  ~TripAtStep();
  TripAtStep(const TripAtStep&) = delete;
  TripAtStep& operator=(const TripAtStep&) = delete;
};

}  // namespace orvandel::storage::testing
