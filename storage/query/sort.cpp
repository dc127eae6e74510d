/*
 * Turns sort documents into field lists, sorts stored documents by them, resolves hints to a scan
 * target and finds an index that already yields a wanted order. sort_spec_fields comes first,
 * since the sorting functions expect its checked paths and directions. In-memory sorting and
 * doc_sort_key both read values through value_at, so an absent path counts as the same shared null
 * value in either.
 */
#include "storage/query/sort.hpp"

#include "core/bson/text.hpp"
#include "core/merge_sort.hpp"
#include "core/paths.hpp"
#include "core/sortkey.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/index/direction.hpp"
#include "storage/index/keys.hpp"
#include "storage/query/selection.hpp"

namespace orvandel::storage {
namespace {

const core::Value kNull;

// The reference points into doc or at kNull, so doc must outlive it.
const core::Value& value_at(const core::Document& doc, std::string_view path) {
  const core::Value* v = core::get_path(doc, path);
  return v == nullptr ? kNull : *v;
}

// Names, directions, order and length must all agree: an index on {a: 1, b: 1} is not taken for a
// sort on {a: 1}.
bool same_fields(const std::vector<std::pair<std::string, std::int32_t>>& dirs,
                 const std::vector<SortField>& fields) {
  if (dirs.size() != fields.size()) return false;
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    if (dirs[i].first != fields[i].path || dirs[i].second != fields[i].direction) return false;
  }
  return true;
}

}  // namespace

std::optional<std::vector<SortField>> sort_spec_fields(const core::Document* sort) {
  if (sort == nullptr || sort->empty()) return std::nullopt;
  std::vector<SortField> out;
  for (const core::Field& f : *sort) {
    // One unusable field voids the whole sort instead of being dropped, so {a: 1, b: 2} gives
    // none, not a sort on a.
    if (!f.name.empty() && f.name[0] == '$') return std::nullopt;
    const auto d = direction_number(f.value);
    if (!d || (*d != 1 && *d != -1)) return std::nullopt;
    out.push_back(SortField{f.name, *d});
  }
  return out;
}

Result<core::Bytes> doc_sort_key(const core::Document& doc, const std::vector<SortField>& fields) {
  std::vector<core::Bytes> parts;
  for (const SortField& f : fields) {
    auto key = core::encode_sort_key_dir(value_at(doc, f.path), f.direction);
    if (!key) return std::unexpected(StorageError::unsupported_value());
    parts.push_back(std::move(*key));
  }
  return join_key_parts(parts);
}

Result<std::vector<core::Bytes>> sort_documents(std::vector<core::Bytes> docs,
                                                const std::vector<SortField>& fields) {
  struct Keyed {
    std::vector<core::Bytes> keys;  // ascending sort key per field
    core::Bytes doc;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(docs.size());
  // Keys are computed once per document before sorting, so comparisons neither decode nor fail.
  // The stored bytes are moved along and come back unchanged.
  for (core::Bytes& bytes : docs) {
    auto decoded = ORV_TRY(decode_stored_doc(bytes));
    Keyed k;
    for (const SortField& f : fields) {
      auto key = core::encode_sort_key(value_at(decoded, f.path));
      if (!key) return std::unexpected(StorageError::unsupported_value());
      k.keys.push_back(std::move(*key));
    }
    k.doc = std::move(bytes);
    keyed.push_back(std::move(k));
  }
  // The first field that differs decides, with its sign flipped for direction -1. Under {a: -1, b:
  // 1}, the pairs (1, 2), (2, 9), (2, 3) come out as (2, 3), (2, 9), (1, 2). When all keys are
  // equal neither side is less, which lets the stable sort keep input order.
  core::stable_merge_sort(keyed, [&](const Keyed& a, const Keyed& b) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const int c = a.keys[i].compare(b.keys[i]);
      if (c != 0) return fields[i].direction == -1 ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<core::Bytes> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.doc));
  return out;
}

Result<HintTarget> resolve_hint(wt::WtSession& session, std::string_view db,
                                std::string_view coll, const HintSpec& hint) {
  using Kind = HintTarget::Kind;
  if (const auto* name = std::get_if<std::string>(&hint)) {
    if (*name == "_id_") return HintTarget{Kind::IdIndex, {}};
    if (*name == "$natural") return HintTarget{Kind::Natural, {}};
  } else {
    const core::Document& k = std::get<core::Document>(hint);
    if (k.size() == 1 && k.at(0).name == "$natural") return HintTarget{Kind::Natural, {}};
    // Only direction 1 names the _id index here; {_id: -1} goes on to the catalog lookup and ends
    // as BadHint unless a row has that pattern.
    if (k.size() == 1 && k.at(0).name == "_id" && direction_number(k.at(0).value) == 1) {
      return HintTarget{Kind::IdIndex, {}};
    }
  }
  auto specs = ORV_TRY(load_index_specs(session, db, coll));
  for (const IndexSpec& spec : specs) {
    const bool hit = std::holds_alternative<std::string>(hint)
                         ? spec.name == std::get<std::string>(hint)
                         : spec.key == std::get<core::Document>(hint);
    if (hit) return HintTarget{Kind::Index, spec.name};
  }
  const std::string shown = std::holds_alternative<std::string>(hint)
                                ? core::debug_quote(std::get<std::string>(hint))
                                : core::debug_text(std::get<core::Document>(hint));
  return std::unexpected(
      StorageError::bad_hint("hint " + shown + " does not correspond to an existing index"));
}

// Accepts any direction number, where key_pattern_unit_directions demands 1 or -1; a caller
// needing unit directions must check them itself.
std::optional<std::vector<std::pair<std::string, std::int32_t>>> key_pattern_numeric_directions(
    const core::Document& key_pattern) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (const core::Field& f : key_pattern) {
    const auto d = direction_number(f.value);
    if (!d) return std::nullopt;
    out.emplace_back(f.name, *d);
  }
  return out;
}

std::vector<SortField> negate_sort_spec(const std::vector<SortField>& fields) {
  std::vector<SortField> out = fields;
  for (SortField& f : out) {
    // Negating as unsigned avoids signed overflow for the lowest 32-bit value, which maps to
    // itself. A 1 becomes 4294967295, which converts back to -1.
    f.direction = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(f.direction));
  }
  return out;
}

Result<std::optional<ServedSort>> index_serving_sort(wt::WtSession& session, std::string_view db,
                                                     std::string_view coll,
                                                     const std::vector<SortField>& fields) {
  const std::vector<SortField> negated = negate_sort_spec(fields);
  auto specs = ORV_TRY(load_index_specs(session, db, coll));
  for (const IndexSpec& spec : specs) {
    // A multikey index can hold several entries for one document, and sparse or partial indexes
    // can lack entries, so walking them could repeat or omit documents.
    if (index_option_true(spec, "multikey") || index_option_true(spec, "sparse") ||
        index_partial_filter(spec) != nullptr) {
      continue;
    }
    const auto dirs = key_pattern_numeric_directions(spec.key);
    if (!dirs) continue;
    bool unit = true;
    for (const auto& d : *dirs) unit = unit && (d.second == 1 || d.second == -1);
    if (!unit) continue;
    // The negated list matches when every direction is flipped: sort {a: 1, b: -1} is served
    // backwards by index {a: -1, b: 1}, while {a: 1, b: 1} serves it in neither direction.
    if (same_fields(*dirs, fields)) return ServedSort{spec.name, false};
    if (same_fields(*dirs, negated)) return ServedSort{spec.name, true};
  }
  return std::nullopt;
}

}  // namespace orvandel::storage
