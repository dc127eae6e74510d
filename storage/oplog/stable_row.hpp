// The "stable" row of table:orvandel_oplog_meta: the highest oplog sequence
// number whose writes the last stable checkpoint holds, and whether data
// tables are non-logged. A home that holds a valid row stays in the
// non-logged mode on later opens, whatever is requested.
//
// Value: {stable_seq: 64-bit integer, data_nonlogged: boolean}. Reading is
// lenient: a missing or unreadable table or row, a value that is not BSON, or
// a stable_seq that is neither a 64-bit nor a 32-bit integer counts as no
// row; data_nonlogged reads as false unless it is a boolean.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr std::string_view kOplogMetaStableKey = "stable";

struct StableRow {
  std::int64_t stable_seq = 0;
  bool data_nonlogged = false;
  bool operator==(const StableRow&) const = default;
};

// Never fails: every failure reads as no row.
std::optional<StableRow> load_stable_row(wt::WtSession& session);

// The row's document, fields in order.
core::Document stable_row_doc(const StableRow& row);
// Writes (replaces) the row.
Result<void> write_stable_row(wt::WtSession& session, const StableRow& row);

}  // namespace orvandel::storage
