#include "tests/cpp/storage/support/disk_trip.hpp"

#include <gtest/gtest.h>

namespace orvandel::storage::testing {
namespace {

struct Armed {
  Storage* storage = nullptr;
  std::string step;
  int nth = 0;
  int seen = 0;
};
Armed armed;

void on_step(std::string_view step) {
  if (armed.storage == nullptr || step != armed.step || ++armed.seen != armed.nth) return;
  trip_disk_guard(*armed.storage);
}

}  // namespace

void trip_disk_guard(Storage& storage) {
  auto refused = storage.runtime->disk_space.admit(WriteClass::Call, std::uint64_t{1} << 50);
  EXPECT_FALSE(refused);
  EXPECT_TRUE(storage.runtime->disk_space.error());
}

TripAtStep::TripAtStep(Storage& storage, std::string_view step, int nth) {
  armed = Armed{&storage, std::string(step), nth, 0};
  set_ddl_step_hook(on_step);
}

TripAtStep::~TripAtStep() {
  set_ddl_step_hook(nullptr);
  armed = Armed{};
}

}  // namespace orvandel::storage::testing
