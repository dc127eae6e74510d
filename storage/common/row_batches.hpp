// Long writes in batches: a write of more rows than one transaction should
// hold (a collection's rows moved or removed, a new index's entries, oplog
// entries pruned) commits batch by batch, each batch one transaction
// committed through commit_admitted (admitted_commit.hpp), so that the disk
// guard is asked before each batch and such a write stops at the reserve
// like any other, between two batches.
//
// Limits: a batch closes once it holds kRowsPerBatch rows or about
// kBytesPerBatch bytes of keys and values (it always takes one row, however
// large). A transaction's changes stay in the cache until it commits, and
// WiredTiger fails one that fills the cache (TransactionTooLarge): 1 MB is
// a small share of any cache the handle is opened with (the default is
// 256 MB, of which WiredTiger lets 20% be dirty before writers must help
// evict), so a batch never becomes one, even when every row is a large
// document or an index entry as large. The row limit bounds the per-row
// memory of small rows (an update and its place in the page's skip list,
// some 100 bytes each) and what a rollback undoes. Each batch is charged
// what it hands WiredTiger (a few MB at most, a move writing each row twice),
// so batches ask often and cheaply, and the guard re-reads the free space
// only when a charge no longer fits (disk_space.hpp).
//
// A run of batches counts as a bulk write from its first batch to its last
// (cache_pressure.hpp), so that calls beside it give the interpreter lock up.
//
// Rows are read and written as packed bytes through raw cursors; a key
// prefix made of whole string columns (wt::WtCursor::pack_strings) selects,
// say, a namespace's rows or one index's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/common/admitted_commit.hpp"
#include "storage/common/disk_space.hpp"
#include "storage/common/errors.hpp"
#include "wt/cursor.hpp"
#include "wt/session.hpp"

namespace orvandel::storage {

inline constexpr std::size_t kRowsPerBatch = 1000;
inline constexpr std::size_t kBytesPerBatch = std::size_t{1} << 20;

// The rows and bytes taken into the current batch.
class BatchFill {
 public:
  bool full() const { return rows_ >= kRowsPerBatch || bytes_ >= kBytesPerBatch; }
  void add(std::size_t bytes) {
    ++rows_;
    bytes_ += bytes;
  }

 private:
  std::size_t rows_ = 0;
  std::size_t bytes_ = 0;
};

// Where a long write's batches are admitted: the handle's guard and the
// class of the write (Open when the open finishes what an earlier handle
// left, Call otherwise).
struct BatchAdmission {
  DiskSpaceGuard& guard;
  WriteClass write_class;
};

struct RawRow {
  std::string key;
  std::string value;
};

// Takes the rows under `prefix` out of the reader's table, batch by batch:
// each batch is read, handed row by row to `carry` (when given; it may write
// the row elsewhere on the same session), removed, and committed through
// `admission`; `after_batch()` (when given) runs after each commit. A stop
// at any point leaves each row either carried and removed or neither;
// running the drain again finishes it. The session has no transaction open.
using CarryRow = std::function<Result<void>(const RawRow&)>;
Result<void> drain_raw_prefix(wt::WtSession& session, const BatchAdmission& admission,
                              wt::WtCursor& reader, std::string_view prefix,
                              const CarryRow& carry = {},
                              const std::function<void()>& after_batch = {});

// Visits, in key order, each distinct packed prefix of the first `columns`
// string columns of the raw cursor's keys, with those columns: one search
// per prefix, stepping over the rows under it without reading them. The
// cursor is reset before each visit, which may change the rows under the
// prefix through other cursors.
using VisitPrefix =
    std::function<Result<void>(std::string_view prefix, const std::vector<std::string>& columns)>;
Result<void> walk_key_prefixes(wt::WtCursor& cursor, std::size_t columns,
                               const VisitPrefix& visit);

// What moving the rows under `prefix` to `target_prefix` hands WiredTiger,
// as WtSession::bytes_in_transaction counts it: each row inserted under the
// target (key, value and kWriteOverheadBytes) and removed (key and
// kWriteOverheadBytes). Reads the rows in place, copying none.
Result<std::uint64_t> raw_prefix_move_bytes(wt::WtCursor& cursor, std::string_view prefix,
                                            std::string_view target_prefix);

}  // namespace orvandel::storage
