/*
 * Adds the cluster time and a wall clock reading to an entry about to be stored. Encoded entries
 * go through stamp_encoded_entry, while documents get the stamps as fields and are then encoded,
 * with `ts` inserted before `wall` to give the same order.
 */
#include "storage/oplog/entry_input.hpp"

#include <chrono>

#include "storage/common/doc_rows.hpp"
#include "storage/oplog/entries.hpp"

namespace orvandel::storage {

std::int64_t oplog_wall_clock_millis() {
  using namespace std::chrono;
  auto millis = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return millis < 0 ? 0 : static_cast<std::int64_t>(millis);
}

Result<core::Bytes> finish_oplog_entry(OplogEntryInput& entry, ClusterTime time,
                                       std::int64_t wall) {
  core::Timestamp ts{time.secs, time.inc};
  if (auto* doc = std::get_if<core::Document>(&entry)) {
    // This changes the caller's document, which stays stamped even when the encoding below fails.
    doc->insert("ts", ts);
    doc->insert("wall", core::DateTime{wall});
    return encode_doc_id_first(*doc);
  }
  return stamp_oplog_entry(std::get<core::Bytes>(entry), time, wall);
}

Result<core::Bytes> stamp_oplog_entry(std::string_view entry, ClusterTime time,
                                      std::int64_t wall) {
  // Uses a new buffer per call; a caller stamping many entries can keep one and use
  // stamp_oplog_entry_into.
  core::Bytes out;
  ORV_TRY(stamp_oplog_entry_into(out, entry, time, wall));
  return out;
}

Result<void> stamp_oplog_entry_into(core::Bytes& out, std::string_view entry, ClusterTime time,
                                    std::int64_t wall) {
  return stamp_encoded_entry(out, entry, core::Timestamp{time.secs, time.inc},
                             core::DateTime{wall});
}

}  // namespace orvandel::storage
