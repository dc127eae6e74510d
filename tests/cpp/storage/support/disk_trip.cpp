/*
 * Makes a storage's disk guard find no room by holding a charge of 2^50 bytes on it, and frees the
 * disk by giving the same charge back. FillDiskAtStep does this in the middle of a write: it arms
 * one record shared by the whole process and installs a hook, which fills the disk at the chosen
 * step.
 */
#include "tests/cpp/storage/support/disk_trip.hpp"

#include <gtest/gtest.h>

namespace orvandel::storage::testing {
namespace {

// Far beyond any file system's free space, charged twice.
constexpr std::uint64_t kNoRoomBytes = std::uint64_t{1} << 50;

struct Armed {
  Storage* storage = nullptr;
  std::string step;
  int nth = 0;
  int seen = 0;
};
Armed armed;

// The count grows only when the name matches, as || stops at the first true test. With nth 2 the
// second match fills the disk, and a third (seen 3) passes by.
void on_step(std::string_view step) {
  if (armed.storage == nullptr || step != armed.step || ++armed.seen != armed.nth) return;
  fill_disk(*armed.storage);
}

}  // namespace

DiskReserve reserve_on(std::string path, std::uint64_t bytes, std::uint64_t drain_floor) {
  DiskReserve reserve;
  VolumeReserve volume;
  volume.path = std::move(path);
  volume.bytes = bytes;
  volume.drain_floor = drain_floor;
  reserve.volumes.push_back(std::move(volume));
  return reserve;
}

void fill_disk(Storage& storage) {
  storage.runtime->disk_space.hold(kNoRoomBytes);
  EXPECT_FALSE(storage.runtime->disk_space.check_room(1));
  EXPECT_EQ(storage.runtime->disk_space.error(), std::nullopt);
}

void free_disk(Storage& storage) { storage.runtime->disk_space.written(kNoRoomBytes); }

FillDiskAtStep::FillDiskAtStep(Storage& storage, std::string_view step, int nth) {
  armed = Armed{&storage, std::string(step), nth, 0};
  set_ddl_step_hook(on_step);
}

FillDiskAtStep::~FillDiskAtStep() {
  set_ddl_step_hook(nullptr);
  // A step that was not reached nth times made no charge, so there is none to give back.
  if (armed.seen >= armed.nth) free_disk(*armed.storage);
  armed = Armed{};
}

}  // namespace orvandel::storage::testing
