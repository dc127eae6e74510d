/*
 * Answers index scans with lists of RecordIds, read from the entries table in key order. Each scan
 * picks a start position and a rule for single keys, and walk_index does the reading. Stored key
 * parts are escaped, so raw bounds are escaped before any comparison. A document filed under
 * several keys can appear several times in a scan's result; first_occurrences removes the repeats
 * where a caller wants each record once.
 */
#include "storage/index/scans.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/sortkey.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/tables.hpp"
#include "storage/index/keys.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {
namespace {

// Skip passes over one key and goes on; Stop ends the walk. Since keys arrive in ascending order,
// Stop is right only when no later key can match.
enum class Step { Emit, Skip, Stop };

// Walks the entries of one index from the first at or after `start`, asking
// `decide` about each key part; stops at the end of the index. The cursor is
// raw: a row's packed key is the three names, each NUL-terminated, then the
// entry key as it is (a last byte column carries no length), so the index's
// rows share one byte prefix and no key is unpacked.
template <class Decide>
Result<std::vector<RecordId>> walk_index(wt::WtSession& session, std::string_view db,
                                         std::string_view coll, std::string_view index,
                                         std::string_view start, Decide&& decide) {
  std::vector<RecordId> out;
  auto prefix = ORV_TRY(wt::WtCursor::pack_strings({db, coll, index}));
  auto cursor = ORV_TRY(session.open_cursor(kIndexEntriesTable, "raw"));
  auto take = [&](wt::WtCursor&, std::string_view entry_key) {
    const EntryKeyParts parts = split_entry_key(entry_key);
    const Step step = decide(parts.key_part);
    // A key without exactly 8 bytes after its separator has no RecordId and adds nothing to the
    // result, even when the rule says Emit.
    if (step == Step::Emit && parts.record_id) out.push_back(*parts.record_id);
    return step != Step::Stop;
  };
  ORV_TRY(walk_raw_prefix(cursor, prefix, prefix + std::string(start), take));
  return out;
}

// The 00 00 between fields as it looks after escaping, each 00 having become 00 FF. The explicit
// length is needed because the literal starts with a NUL.
const std::string_view kEscapedSeparator("\x00\xFF\x00\xFF", 4);

// The bound followed by a field separator, which matches keys whose fields up to there equal the
// bound and that have more fields. For bound 41, the key 41 00 FF 00 FF 07 matches, while 41 42
// does not.
core::Bytes edge_of(const core::Bytes& escaped) {
  return escaped + std::string(kEscapedSeparator);
}

// Keeps "no bound" distinct from an empty bound, which is a real value.
std::optional<core::Bytes> escape_opt(const std::optional<core::Bytes>& raw) {
  if (!raw) return std::nullopt;
  return core::escape_key_bytes(*raw);
}

}  // namespace

Result<std::vector<RecordId>> scan_index_range(wt::WtSession& session, std::string_view db,
                                               std::string_view coll, std::string_view index,
                                               const IndexBounds& bounds) {
  const auto prefix = escape_opt(bounds.prefix);
  const auto lower = escape_opt(bounds.lower);
  const auto upper = escape_opt(bounds.upper);
  const core::Bytes lower_edge = lower ? edge_of(*lower) : core::Bytes();
  const core::Bytes upper_edge = upper ? edge_of(*upper) : core::Bytes();
  core::Bytes start;
  if (lower) {
    // An entry whose key part equals the bound continues with 00 00 and its RecordId, so this is
    // the lowest position such an entry can have.
    start = *lower + std::string("\x00\x00", 2);
  } else if (prefix) {
    start = *prefix;
  }
  return walk_index(session, db, coll, index, start, [&](std::string_view key) {
    // A lower bound has to contain the prefix bytes itself: a walk that starts ahead of the
    // prefix's rows would stop at the first key it meets.
    if (prefix && !key.starts_with(*prefix)) return Step::Stop;
    if (lower && !bounds.lower_inclusive) {
      const bool on_lower =
          bounds.fields_follow ? key.starts_with(lower_edge) : key == std::string_view(*lower);
      // Skip, not Stop: the keys above an excluded lower bound come later in the walk.
      if (on_lower) return Step::Skip;
    }
    if (upper) {
      const int cmp = key.compare(*upper);
      if (!bounds.upper_inclusive && cmp >= 0) return Step::Stop;
      // With further fields, a key equal to the bound in its leading fields is longer and so
      // compares greater. For an inclusive upper bound 42, the key 42 00 FF 00 FF 10 is kept,
      // while 42 01 ends the scan.
      if (bounds.upper_inclusive && cmp > 0 &&
          !(bounds.fields_follow && key.starts_with(upper_edge))) {
        return Step::Stop;
      }
    }
    return Step::Emit;
  });
}

// Bounds apply to the leading field of a compound index. Equality with a bound is recognised by
// the separator after it, with no fields_follow switch, so a key part that simply ends at an
// excluded lower bound would not be skipped.
Result<std::vector<RecordId>> scan_index_range_leading(
    wt::WtSession& session, std::string_view db, std::string_view coll, std::string_view index,
    const std::optional<core::Bytes>& lower_raw, bool lower_inclusive,
    const std::optional<core::Bytes>& upper_raw, bool upper_inclusive) {
  const auto lower = escape_opt(lower_raw);
  const auto upper = escape_opt(upper_raw);
  const core::Bytes lower_edge = lower ? edge_of(*lower) : core::Bytes();
  const core::Bytes upper_edge = upper ? edge_of(*upper) : core::Bytes();
  const core::Bytes start = lower ? *lower : core::Bytes();
  return walk_index(session, db, coll, index, start, [&](std::string_view key) {
    if (lower && !lower_inclusive && key.starts_with(lower_edge)) return Step::Skip;
    if (upper) {
      const int cmp = key.compare(*upper);
      if (!upper_inclusive && cmp >= 0) return Step::Stop;
      if (upper_inclusive && cmp > 0 && !key.starts_with(upper_edge)) return Step::Stop;
    }
    return Step::Emit;
  });
}

Result<std::vector<RecordId>> scan_index_key(wt::WtSession& session, std::string_view db,
                                             std::string_view coll, std::string_view index,
                                             std::string_view key, bool prefix_mode) {
  const core::Bytes escaped = core::escape_key_bytes(key);
  // In exact mode the entries of one key lie side by side, differing only in RecordId, and the
  // walk starts at the first of them. Prefix mode compares plain bytes, so prefix 41 also takes 41
  // 42; a caller who wants whole fields must end the key at a field boundary.
  const core::Bytes start = prefix_mode ? escaped : escaped + std::string("\x00\x00", 2);
  return walk_index(session, db, coll, index, start, [&](std::string_view part) {
    const bool in = prefix_mode ? part.starts_with(escaped) : part == std::string_view(escaped);
    return in ? Step::Emit : Step::Stop;
  });
}

Result<std::vector<RecordId>> index_record_ids(wt::WtSession& session, std::string_view db,
                                               std::string_view coll, std::string_view index) {
  return walk_index(session, db, coll, index, {}, [](std::string_view) { return Step::Emit; });
}

std::vector<RecordId> first_occurrences(std::vector<RecordId> record_ids) {
  std::unordered_set<RecordId> seen;
  seen.reserve(record_ids.size());
  // insert reports false for an id already seen, so [7, 3, 7, 5, 3] becomes [7, 3, 5].
  std::erase_if(record_ids, [&](RecordId record_id) { return !seen.insert(record_id).second; });
  return record_ids;
}

Result<std::vector<RecordId>> rids_in_index_order(wt::WtSession& session, std::string_view db,
                                                  std::string_view coll, std::string_view index,
                                                  bool reverse) {
  auto rids = ORV_TRY(index_record_ids(session, db, coll, index));
  // Reversing has to come before dropping repeats. Entries [1, 2, 1, 3] reversed are [3, 1, 2, 1],
  // giving 3, 1, 2: record 1 is placed by its highest key. The other order would give 3, 2, 1.
  if (reverse) std::reverse(rids.begin(), rids.end());
  return first_occurrences(std::move(rids));
}

}  // namespace orvandel::storage
