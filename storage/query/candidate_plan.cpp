#include "storage/query/candidate_plan.hpp"

#include <cmath>
#include <set>

#include "core/query/matcher.hpp"
#include "core/sortkey.hpp"
#include "storage/documents/id_key.hpp"
#include "storage/index/direction.hpp"
#include "storage/query/geo_route.hpp"
#include "storage/query/selection.hpp"

namespace orvandel::storage {
namespace {

using core::Bytes;
using core::Document;
using core::Value;

const std::string kSeparator("\x00\x00", 2);

Result<Bytes> encode_dir(const Value& value, std::int32_t direction) {
  auto key = core::encode_sort_key_dir(value, direction);
  if (!key) return std::unexpected(StorageError::unsupported_value());
  return std::move(*key);
}

bool is_regex(const Value& v) { return v.is<core::Regex>(); }

std::int32_t field_direction(const IndexSpec& spec, std::string_view field) {
  const Value* v = spec.key.get(field);
  const auto d = v == nullptr ? std::nullopt : direction_number(*v);
  return d.value_or(1);
}

// The matcher lets null (in $eq, $in or a range bound) match a missing field.
bool may_match_missing(const Value& predicate) {
  if (predicate.is_null()) return true;
  const Document* ops = predicate.as_document();
  if (ops == nullptr) return false;
  for (const core::Field& f : *ops) {
    if (f.value.is_null()) return true;
    if (const core::Array* elements = f.value.as_array(); elements && f.name == "$in") {
      for (const Value& e : *elements) {
        if (e.is_null()) return true;
      }
    }
  }
  return false;
}

bool excludes_missing(const Value& predicate) {
  if (!predicate.is_document()) return !predicate.is_null();
  return is_comparison_document(predicate) && !may_match_missing(predicate);
}

// A document that matches null on a field may have no null entry: a sparse
// index files nothing for it, and a dotted path through an array of
// documents files only the values found there.
bool field_scan_sound(const IndexSpec& spec, std::string_view field, const Value& predicate) {
  if (!may_match_missing(predicate)) return true;
  return !index_option_true(spec, "sparse") && field.find('.') == std::string_view::npos;
}

// A sparse index lacks every document missing any of its key fields, so the
// filter must rule out such documents on every key field.
bool sparse_index_sound(const IndexSpec& spec, const Document& filter) {
  if (!index_option_true(spec, "sparse")) return true;
  for (const core::Field& f : spec.key) {
    const Value* p = filter.get(f.name);
    if (p == nullptr || !excludes_missing(*p)) return false;
  }
  return true;
}

// Number keys the byte order puts out of their numeric place (NaN, and the
// shared payload of magnitudes beyond 10^+-128): a numeric range also looks
// them up by key.
const std::string_view kMisplacedNumberKeys[] = {
    std::string_view("\x03\x00", 2), std::string_view("\x03\xC0\xFF\xFF", 4),
    std::string_view("\x03\x40\x00\x00", 4)};

Bytes with_direction(std::string_view key, std::int32_t direction) {
  Bytes out(key);
  if (direction == -1) {
    for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  }
  return out;
}

KeyScan eq_scan(Bytes key, bool has_more_fields) {
  if (has_more_fields) key += kSeparator;
  return KeyScan{std::move(key), has_more_fields};
}

// The scans of an interval given by comparison operators on one key field,
// behind `prefix` (empty for the first key field). None when the operators
// give no sound interval.
Result<std::optional<std::vector<IndexScan>>> range_scans(const Document& ops,
                                                          std::int32_t direction,
                                                          const Bytes& prefix,
                                                          bool has_more_fields, bool multikey) {
  std::optional<Bytes> lower;
  std::optional<Bytes> upper;
  bool numeric = false;
  for (const core::Field& f : ops) {
    const Value& operand = f.value;
    if (operand.is_document()) return std::nullopt;
    if (f.name == "$eq") {
      auto key = ORV_TRY(encode_dir(operand, direction));
      return std::vector<IndexScan>{eq_scan(prefix + key, has_more_fields)};
    }
    if (f.name == "$in") return std::nullopt;
    // Arrays compare element-wise in the matcher but by encoded bytes here.
    if (operand.is_array()) return std::nullopt;
    auto plain = core::encode_sort_key(operand);
    if (!plain) return std::unexpected(StorageError::unsupported_value());
    const auto rank = static_cast<std::uint8_t>((*plain)[0]);
    // Inverting a key that is a proper prefix of another keeps it first, so
    // a descending interval over such keys is not contiguous.
    if (direction == -1 &&
        (rank == core::sort_key_rank::kString || rank == core::sort_key_rank::kRegex)) {
      return std::nullopt;
    }
    numeric = numeric || rank == core::sort_key_rank::kNumber;
    const Bytes bound = prefix + with_direction(*plain, direction);
    const bool greater = f.name == "$gt" || f.name == "$gte";
    // Exclusive bounds are taken inclusive: keys shared by distinct values
    // (and a NUL at a string's end) must not hide an entry past the bound.
    if (greater == (direction != -1)) {
      lower = bound;
    } else {
      upper = bound;
    }
  }
  // One element of an array may satisfy each side: no entry need lie between.
  if (multikey && lower && upper) upper.reset();
  IndexBounds bounds;
  bounds.lower = std::move(lower);
  bounds.upper = std::move(upper);
  std::vector<IndexScan> scans;
  if (!prefix.empty()) {
    bounds.prefix = prefix;
    bounds.fields_follow = has_more_fields;
    scans.emplace_back(RangeScan{std::move(bounds)});
  } else if (has_more_fields) {
    scans.emplace_back(LeadingRangeScan{std::move(bounds)});
  } else {
    scans.emplace_back(RangeScan{std::move(bounds)});
  }
  if (numeric) {
    for (std::string_view key : kMisplacedNumberKeys) {
      scans.emplace_back(eq_scan(prefix + with_direction(key, direction), has_more_fields));
    }
  }
  return scans;
}

// The keys of the elements of an $in operand, or none.
Result<std::optional<std::vector<IndexScan>>> in_scans(const Value& operand,
                                                       std::int32_t direction,
                                                       const Bytes& prefix,
                                                       bool has_more_fields) {
  const core::Array* elements = operand.as_array();
  if (elements == nullptr) return std::nullopt;
  std::vector<IndexScan> scans;
  for (const Value& e : *elements) {
    if (e.is_document() || is_regex(e)) return std::nullopt;
    auto key = ORV_TRY(encode_dir(e, direction));
    scans.emplace_back(eq_scan(prefix + key, has_more_fields));
  }
  return scans;
}

using RouteResult = Result<std::optional<IndexScanRoute>>;

IndexScanRoute route_of(const IndexSpec& spec, std::vector<IndexScan> scans) {
  return IndexScanRoute{spec.name, spec.key, std::move(scans), index_option_true(spec, "multikey")};
}

RouteResult route_from(const IndexSpec& spec, Result<std::optional<std::vector<IndexScan>>> scans) {
  auto found = ORV_TRY(std::move(scans));
  if (!found) return std::nullopt;
  return route_of(spec, std::move(*found));
}

// Whether only values equal to the operand, as the matcher compares them,
// have its key. Numbers share a key by decimal digits and a double's are its
// shortest digits (0.1's are not its value), so of numbers only integers that
// a double holds exactly qualify; JavaScript code shares the key of a string,
// and a missing field that of null.
bool key_equality_is_exact(const Value& operand) {
  constexpr std::int64_t kExactIntegers = std::int64_t{1} << 53;
  switch (operand.type()) {
    case core::BsonType::Int32:
    case core::BsonType::Boolean:
    case core::BsonType::ObjectId:
    case core::BsonType::DateTime:
      return true;
    case core::BsonType::Int64: {
      const std::int64_t v = operand.get<std::int64_t>();
      return v >= -kExactIntegers && v <= kExactIntegers;
    }
    case core::BsonType::Double: {
      // NaN fails both tests.
      const double d = operand.get<double>();
      return std::fabs(d) <= static_cast<double>(kExactIntegers) && std::trunc(d) == d;
    }
    default:
      return false;
  }
}

// An option present with any value other than false.
bool option_set(const IndexSpec& spec, std::string_view name) {
  const Value* v = spec.options.get(name);
  return v != nullptr && !(v->is<bool>() && !v->get<bool>());
}

// The filter is one top-level field equal to an exact operand, and the index
// keys that field alone, in order, with one entry per document: no array
// (multikey), nothing left out (sparse, partial), no collation.
bool equality_route_is_exact(const IndexSpec& spec, const Document& filter) {
  if (filter.size() != 1 || spec.key.size() != 1) return false;
  const core::Field& clause = filter.at(0);
  if (clause.name.empty() || clause.name.find('.') != std::string::npos ||
      spec.key.at(0).name != clause.name) {
    return false;
  }
  if (option_set(spec, "multikey") || option_set(spec, "sparse") ||
      option_set(spec, "partialFilterExpression") || option_set(spec, "collation")) {
    return false;
  }
  return key_equality_is_exact(clause.value);
}

RouteResult equality_route(const std::vector<IndexSpec>& specs, const Document& filter) {
  const auto choice = choose_index_eq(specs, filter);
  if (!choice) return std::nullopt;
  const IndexSpec& spec = *find_spec(specs, choice->index_name);
  if (!sparse_index_sound(spec, filter)) return std::nullopt;
  std::vector<Bytes> parts;
  for (const core::Field& key_field : spec.key) {
    const Value* value = filter.get(key_field.name);
    if (value == nullptr) break;
    if (!field_scan_sound(spec, key_field.name, *value)) return std::nullopt;
    auto part = ORV_TRY(encode_dir(*value, field_direction(spec, key_field.name)));
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return route_of(spec, {KeyScan{Bytes(), true}});
  Bytes key;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) key += kSeparator;
    key += parts[i];
  }
  IndexScanRoute route = route_of(spec, {eq_scan(std::move(key), parts.size() < spec.key.size())});
  route.exact = equality_route_is_exact(spec, filter);
  return route;
}

RouteResult field_predicate_route(const std::vector<IndexSpec>& specs, const LeadingIndex& leading,
                                  std::string_view field, const Value& predicate,
                                  const Document& filter) {
  const IndexSpec* spec = find_spec(specs, leading.index_name);
  if (spec == nullptr || !sparse_index_sound(*spec, filter) ||
      !field_scan_sound(*spec, field, predicate)) {
    return std::nullopt;
  }
  const std::int32_t d = leading.direction;
  if (is_regex(predicate)) return std::nullopt;
  if (!predicate.is_document()) {
    auto key = ORV_TRY(encode_dir(predicate, d));
    return route_of(*spec, {eq_scan(std::move(key), leading.has_more_fields)});
  }
  if (!is_comparison_document(predicate)) return std::nullopt;
  const Document& ops = *predicate.as_document();
  if (const Value* in = ops.get("$in")) {
    if (ops.size() != 1) return std::nullopt;
    return route_from(*spec, in_scans(*in, d, Bytes(), leading.has_more_fields));
  }
  return route_from(*spec, range_scans(ops, d, Bytes(), leading.has_more_fields,
                                       index_option_true(*spec, "multikey")));
}

RouteResult eq_range_route(const std::vector<IndexSpec>& specs, const Document& filter) {
  const auto split = split_eq_range(filter);
  if (!split) return std::nullopt;
  const auto choice = choose_index_eq_range(specs, filter);
  if (!choice) return std::nullopt;
  const IndexSpec& spec = *find_spec(specs, choice->index_name);
  const Value range_predicate(split->range_ops);
  if (!sparse_index_sound(spec, filter) ||
      !field_scan_sound(spec, split->range_field, range_predicate)) {
    return std::nullopt;
  }
  const std::size_t n = split->eq_fields.size();
  Bytes prefix;
  for (std::size_t i = 0; i < n; ++i) {
    const std::string& name = spec.key.at(i).name;
    const Value& value = *split->eq_fields.get(name);
    if (is_regex(value) || !field_scan_sound(spec, name, value)) return std::nullopt;
    auto part = ORV_TRY(encode_dir(value, field_direction(spec, name)));
    prefix += part;
    prefix += kSeparator;
  }
  const std::int32_t d = field_direction(spec, split->range_field);
  const bool has_more = spec.key.size() > n + 1;
  const Document& r = split->range_ops;
  if (const Value* in = r.get("$in")) {
    if (r.size() != 1) return std::nullopt;
    return route_from(spec, in_scans(*in, d, prefix, has_more));
  }
  if (const Value* eq = r.get("$eq")) {
    if (r.size() != 1) return std::nullopt;
    auto key = ORV_TRY(encode_dir(*eq, d));
    return route_of(spec, {eq_scan(prefix + key, has_more)});
  }
  return route_from(spec, range_scans(r, d, prefix, has_more, index_option_true(spec, "multikey")));
}

Result<CandidatePlan> from_route(RouteResult route) {
  auto found = ORV_TRY(std::move(route));
  if (!found) return CandidatePlan{};
  return CandidatePlan{std::move(*found)};
}

}  // namespace

Result<std::optional<std::vector<core::Bytes>>> id_keys_for_filter_value(const Value& v) {
  using Keys = std::vector<core::Bytes>;
  if (is_regex(v)) return std::nullopt;
  if (const Document* ops = v.as_document()) {
    if (ops->size() != 1 || !core::is_operator_document(v)) return std::nullopt;
    const core::Field& op = ops->at(0);
    if (op.name == "$eq") {
      if (op.value.is_document() || is_regex(op.value)) return std::nullopt;
      auto key = ORV_TRY(encode_id_key(op.value));
      return Keys{std::move(key)};
    }
    if (op.name != "$in") return std::nullopt;
    const core::Array* elements = op.value.as_array();
    if (elements == nullptr) return std::nullopt;
    std::set<core::Bytes> keys;
    for (const Value& e : *elements) {
      if (e.is_document() || is_regex(e)) return std::nullopt;
    }
    for (const Value& e : *elements) {
      auto key = ORV_TRY(encode_id_key(e));
      keys.insert(std::move(key));
    }
    return Keys(keys.begin(), keys.end());
  }
  auto key = ORV_TRY(encode_id_key(v));
  return Keys{std::move(key)};
}

Result<CandidatePlan> plan_candidates(const std::vector<IndexSpec>& specs, const Document& filter,
                                      bool timeseries) {
  if (filter.empty()) return CandidatePlan{};
  for (const core::Field& f : filter) {
    if (!f.name.empty() && f.name[0] == '$') return CandidatePlan{};
  }
  if (filter.size() == 1 && !timeseries && filter.at(0).name == "_id") {
    auto keys = ORV_TRY(id_keys_for_filter_value(filter.at(0).value));
    if (keys) return CandidatePlan{IdLookupRoute{std::move(*keys)}};
  }
  if (auto geo = geo_within_route(specs, filter)) return CandidatePlan{std::move(*geo)};
  bool all_plain = true;
  for (const core::Field& f : filter) {
    if (f.value.is_document() || is_regex(f.value)) all_plain = false;
  }
  if (all_plain) {
    auto route = ORV_TRY(equality_route(specs, filter));
    if (route) return CandidatePlan{std::move(*route)};
  }
  if (filter.size() == 1) {
    const core::Field& only = filter.at(0);
    const auto leading = index_on_leading_field(specs, only.name, filter);
    if (!leading) return CandidatePlan{};
    return from_route(field_predicate_route(specs, *leading, only.name, only.value, filter));
  }
  auto route = ORV_TRY(eq_range_route(specs, filter));
  if (route) return CandidatePlan{std::move(*route)};
  const auto field_route = first_indexed_filter_field(specs, filter);
  if (!field_route) return CandidatePlan{};
  return from_route(field_predicate_route(specs, field_route->index, field_route->field,
                                          field_route->predicate, filter));
}

}  // namespace orvandel::storage
