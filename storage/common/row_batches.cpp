#include "storage/common/row_batches.hpp"

#include <utility>

#include "storage/common/key_range.hpp"

namespace orvandel::storage {
namespace {

// The rows under `prefix` from the first key at or after `from`, one batch.
Result<std::vector<RawRow>> read_batch(wt::WtCursor& cursor, std::string_view prefix,
                                       std::string_view from) {
  std::vector<RawRow> rows;
  ORV_TRY(cursor.reset());
  BatchFill fill;
  auto take = [&](wt::WtCursor& row, std::string_view rest) -> Result<bool> {
    if (fill.full()) return false;
    std::string key;
    key.reserve(prefix.size() + rest.size());
    key.append(prefix).append(rest);
    auto value = ORV_TRY(row.get_value_u());
    fill.add(key.size() + value.size());
    rows.push_back(RawRow{std::move(key), std::move(value)});
    return true;
  };
  ORV_TRY(walk_raw_prefix(cursor, prefix, from, take));
  return rows;
}

// The cursor lets go of its position (and of the page memory it pointed
// into) before it is given the key.
Result<void> remove_raw(wt::WtCursor& cursor, std::string_view key) {
  ORV_TRY(cursor.reset());
  cursor.set_key_raw(key);
  if (auto removed = cursor.remove(); !removed && removed.error().code != wt::kNotFound) {
    return std::unexpected(StorageError::from_wt(removed.error()));
  }
  return {};
}

}  // namespace

Result<void> drain_raw_prefix(wt::WtSession& session, const BatchAdmission& admission,
                              wt::WtCursor& reader, std::string_view prefix,
                              const CarryRow& carry, const std::function<void()>& after_batch) {
  const wt::BulkRun bulk = session.bulk_run();
  std::string from(prefix);
  for (;;) {
    ORV_TRY(session.begin_transaction());
    auto batch = [&]() -> Result<std::vector<RawRow>> {
      auto rows = ORV_TRY(read_batch(reader, prefix, from));
      for (const RawRow& row : rows) {
        if (carry) ORV_TRY(carry(row));
        ORV_TRY(remove_raw(reader, row.key));
      }
      return rows;
    }();
    if (!batch || batch->empty()) {
      (void)session.rollback_transaction();
      if (!batch) return std::unexpected(std::move(batch.error()));
      return {};
    }
    ORV_TRY(commit_admitted(admission.guard, session, admission.write_class));
    if (after_batch) after_batch();
    // Every row before this key is gone: the next batch starts here rather
    // than stepping over the removed rows again.
    from = std::move(batch->back().key);
  }
}

Result<void> walk_key_prefixes(wt::WtCursor& cursor, std::size_t columns,
                               const VisitPrefix& visit) {
  ORV_TRY(cursor.reset());
  bool on_row = ORV_TRY(cursor.next());
  std::vector<std::string> names;
  while (on_row) {
    auto key = ORV_TRY(cursor.get_key_raw());
    names.clear();
    std::size_t begin = 0;
    while (names.size() < columns) {
      const std::size_t end = key.find('\0', begin);
      if (end == std::string::npos) {
        return std::unexpected(StorageError::internal("a row key shorter than its prefix"));
      }
      names.push_back(key.substr(begin, end - begin));
      begin = end + 1;
    }
    key.resize(begin);
    ORV_TRY(cursor.reset());
    ORV_TRY(visit(key, names));
    // The prefix with its final NUL raised to 0x01 is past every key under
    // it and at most the next prefix's first key.
    key.back() = '\x01';
    cursor.set_key_raw(key);
    on_row = ORV_TRY(seek_at_or_after(cursor));
  }
  return {};
}

Result<std::uint64_t> raw_prefix_move_bytes(wt::WtCursor& cursor, std::string_view prefix,
                                            std::string_view target_prefix) {
  std::uint64_t bytes = 0;
  ORV_TRY(cursor.reset());
  ORV_TRY(walk_raw_prefix(cursor, prefix, prefix,
                          [&](wt::WtCursor& row, std::string_view rest) -> Result<bool> {
                            auto value = ORV_TRY(row.get_value_u_view());
                            bytes += target_prefix.size() + rest.size() + value.size() +
                                     prefix.size() + rest.size() + 2 * wt::kWriteOverheadBytes;
                            return true;
                          }));
  return bytes;
}

}  // namespace orvandel::storage
