/*
 * Decides from catalog rows and a filter's shape which index can serve the filter. The choosers
 * share two gates: key directions must all be 1 or -1, and a partial index qualifies only when the
 * filter provably implies its partial filter. That proof runs from filter_implies_partial through
 * entry_implied to clause_implies, and an unproven case counts as not implied, which costs an
 * index but loses no document. No state is kept between calls.
 */
#include "storage/query/selection.hpp"

#include <algorithm>
#include <set>

#include "core/query/matcher.hpp"
#include "core/sortkey.hpp"
#include "storage/index/direction.hpp"

namespace orvandel::storage {
namespace {

constexpr std::string_view kComparisonOps[] = {"$eq", "$gt", "$gte", "$lt", "$lte", "$in"};

bool is_comparison_op(std::string_view name) {
  return std::find(std::begin(kComparisonOps), std::end(kComparisonOps), name) !=
         std::end(kComparisonOps);
}

bool partial_implied(const IndexSpec& spec, const core::Document& filter) {
  const core::Document* partial = index_partial_filter(spec);
  return partial == nullptr || filter_implies_partial(filter, *partial);
}

// Number keys whose place in the byte order is not their numeric place: NaN
// and the shared payload of magnitudes beyond 10^±128.
bool is_misplaced_number_key(std::string_view key) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the zero bytes inside these literals; as plain C strings they would end at
  // the first zero, and the first one would compare as a single byte.
  return key == "\x03\x00"sv || key == "\x03\xC0\xFF\xFF"sv || key == "\x03\x40\x00\x00"sv;
}

// Byte order of sort keys stands for the matcher's order only within one type
// bracket and for scalar values: a partial filter bound of another type (or an
// array, a document, NaN, an out-of-range magnitude) proves nothing about the
// documents the filter matches.
std::optional<int> comparable_order(const core::Value& v, const core::Value& b) {
  auto kv = core::encode_sort_key(v);
  auto kb = core::encode_sort_key(b);
  if (!kv || !kb || kv->empty() || kb->empty()) return std::nullopt;
  // The first byte of a sort key is its type rank, so differing first bytes mean different type
  // brackets and no usable order.
  const std::uint8_t rank = static_cast<std::uint8_t>((*kv)[0]);
  if (rank != static_cast<std::uint8_t>((*kb)[0])) return std::nullopt;
  if (rank == core::sort_key_rank::kDocument || rank == core::sort_key_rank::kArray) {
    return std::nullopt;
  }
  if (is_misplaced_number_key(*kv) || is_misplaced_number_key(*kb)) return std::nullopt;
  return std::string_view(*kv).compare(*kb);
}

// Tells whether one filter clause alone forces one partial clause on the same field. Below, c is
// negative when the filter's operand sorts before the partial bound, zero when they are equal and
// positive when it sorts after.
bool clause_implies(std::string_view partial_op, const core::Value& bound,
                    std::string_view filter_op, const core::Value& operand) {
  if (partial_op == "$eq") {
    if (filter_op != "$eq") return false;
    auto kv = core::encode_sort_key(operand);
    auto kb = core::encode_sort_key(bound);
    return kv && kb && *kv == *kb;
  }
  const auto cmp = comparable_order(operand, bound);
  if (!cmp) return false;
  const int c = *cmp;
  if (partial_op == "$lt") {
    // Under partial {$lt: 5}, a filter {$lte: 4} gives c < 0 and is implied, while {$lte: 5} gives
    // c == 0 and is not, since 5 itself matches the filter but has no index entry.
    if (filter_op == "$eq" || filter_op == "$lte") return c < 0;
    // A strict filter bound may equal the strict partial bound: {$lt: 5} implies {$lt: 5}.
    if (filter_op == "$lt") return c <= 0;
    return false;
  }
  if (partial_op == "$lte") {
    if (filter_op == "$eq" || filter_op == "$lt" || filter_op == "$lte") return c <= 0;
    return false;
  }
  if (partial_op == "$gt") {
    // The lower bounds mirror the upper ones: {$gte: 5} does not imply {$gt: 5}, but {$gt: 5}
    // does.
    if (filter_op == "$eq" || filter_op == "$gte") return c > 0;
    if (filter_op == "$gt") return c >= 0;
    return false;
  }
  if (partial_op == "$gte") {
    if (filter_op == "$eq" || filter_op == "$gt" || filter_op == "$gte") return c >= 0;
    return false;
  }
  return false;
}

// Proves one field of the partial filter from the filter's predicate on the same field. A field
// the filter does not mention proves nothing, because the filter would then accept documents the
// index leaves out.
bool entry_implied(const core::Document& filter, const core::Field& entry) {
  const core::Value* v = filter.get(entry.name);
  if (v == nullptr) return false;
  // A literal in the partial filter is an equality, so only an equal literal or an $eq with an
  // equal operand proves it. Further operators beside that $eq can only narrow the matches and are
  // ignored.
  if (!core::is_operator_document(entry.value)) {
    const core::Value* operand = v;
    if (core::is_operator_document(*v)) {
      const core::Document& ops = *v->as_document();
      if (ops.size() == 1 && ops.at(0).name != "$eq") return false;
      operand = ops.get("$eq");
      if (operand == nullptr) return false;
    }
    return *operand == entry.value;
  }
  // Both filter forms become a list of clauses, with a plain value standing as $eq. The pointers
  // refer into the filter and are used only during this call.
  std::vector<std::pair<std::string_view, const core::Value*>> clauses;
  if (core::is_operator_document(*v)) {
    for (const core::Field& f : *v->as_document()) clauses.emplace_back(f.name, &f.value);
  } else {
    clauses.emplace_back("$eq", v);
  }
  // Each partial clause needs a single filter clause that implies it; clauses are not combined.
  // Filter {$gte: 5, $lt: 9} proves partial {$gt: 0, $lt: 10}: 5 is above 0 and 9 is below 10. An
  // operator outside the five listed, $in included, ends the proof.
  for (const core::Field& pair : *entry.value.as_document()) {
    const std::string_view op = pair.name;
    if (op != "$eq" && op != "$lt" && op != "$lte" && op != "$gt" && op != "$gte") return false;
    const bool implied = std::any_of(clauses.begin(), clauses.end(), [&](const auto& clause) {
      return clause_implies(op, pair.value, clause.first, *clause.second);
    });
    if (!implied) return false;
  }
  return true;
}

// Returns a set, so callers compare a key prefix with filter fields regardless of order. A key
// shorter than n gives fewer names.
std::set<std::string_view> first_fields(const core::Document& key_pattern, std::size_t n) {
  std::set<std::string_view> out;
  for (std::size_t i = 0; i < n && i < key_pattern.size(); ++i) out.insert(key_pattern.at(i).name);
  return out;
}

bool unit_directions(const core::Document& key_pattern) {
  return key_pattern_unit_directions(key_pattern).has_value();
}

}  // namespace

bool is_comparison_document(const core::Value& value) {
  const core::Document* d = value.as_document();
  // An empty document is refused because all_of would accept it, although {f: {}} is an equality
  // with an empty document.
  if (d == nullptr || d->empty()) return false;
  return std::all_of(d->begin(), d->end(),
                     [](const core::Field& f) { return is_comparison_op(f.name); });
}

std::optional<std::vector<std::pair<std::string, std::int32_t>>> key_pattern_unit_directions(
    const core::Document& key_pattern) {
  std::vector<std::pair<std::string, std::int32_t>> out;
  for (const core::Field& f : key_pattern) {
    const auto d = direction_number(f.value);
    // One unfit value rejects the whole pattern, so {a: 1, b: 2} gives none. An empty pattern
    // gives an empty list, not none.
    if (!d || (*d != 1 && *d != -1)) return std::nullopt;
    out.emplace_back(f.name, *d);
  }
  return out;
}

bool filter_implies_partial(const core::Document& filter, const core::Document& partial) {
  return std::all_of(partial.begin(), partial.end(),
                     [&](const core::Field& entry) { return entry_implied(filter, entry); });
}

// Splits a filter into equalities and exactly one comparison document. {a: 1, b: {$gt: 5}} gives
// eq_fields {a: 1} and range field b. An explicit {$eq: 1} counts as the range, so {a: {$eq: 1},
// b: {$gt: 5}} holds two comparison documents and gives none.
std::optional<EqRangeSplit> split_eq_range(const core::Document& filter) {
  EqRangeSplit split;
  bool have_range = false;
  for (const core::Field& f : filter) {
    if (!f.value.is_document()) {
      split.eq_fields.append(f.name, f.value);
      continue;
    }
    if (!is_comparison_document(f.value) || have_range) return std::nullopt;
    have_range = true;
    split.range_field = f.name;
    split.range_ops = *f.value.as_document();
  }
  if (!have_range || split.eq_fields.empty()) return std::nullopt;
  return split;
}

std::vector<std::string> key_fields_in_filter(const std::vector<std::string>& key_fields,
                                              const core::Document& filter) {
  std::vector<std::string> out;
  for (const std::string& name : key_fields) {
    if (filter.contains(name)) out.push_back(name);
  }
  return out;
}

// Works on field names; predicate values matter only to the partial filter proof. The required
// fields must fill the front of the key in any order, and among the indexes examined the shortest
// key wins, the earlier row on a tie. For fields a and b, key {b, a} beats an earlier {a, b, c}.
std::optional<IndexChoice> choose_index_eq(const std::vector<IndexSpec>& specs,
                                           const core::Document& filter) {
  const IndexSpec* choice = nullptr;
  for (const IndexSpec& spec : specs) {
    // Rebuilt for every index, because the partial filter below removes names from it.
    std::set<std::string_view> required;
    for (const core::Field& f : filter) required.insert(f.name);
    if (const core::Document* partial = index_partial_filter(spec)) {
      if (!filter_implies_partial(filter, *partial)) continue;
      // Fields named by an implied partial filter need not be in the key, as the index holds only
      // documents that meet that filter. With partial {a: {$gt: 0}}, filter {a: 5, b: 1} requires
      // only b.
      for (const core::Field& f : *partial) required.erase(f.name);
    }
    if (!unit_directions(spec.key)) continue;
    const std::size_t m = spec.key.size();
    if (m < required.size()) continue;
    if (first_fields(spec.key, required.size()) != required) continue;
    if (choice == nullptr || m < choice->key.size()) choice = &spec;
    if (m == required.size()) break;
  }
  if (choice == nullptr) return std::nullopt;
  return IndexChoice{choice->name, choice->key};
}

std::optional<IndexChoice> choose_index_eq_range(const std::vector<IndexSpec>& specs,
                                                 const core::Document& filter) {
  const auto split = split_eq_range(filter);
  if (!split) return std::nullopt;
  std::set<std::string_view> eq;
  for (const core::Field& f : split->eq_fields) eq.insert(f.name);
  const std::size_t n = eq.size();
  const IndexSpec* choice = nullptr;
  for (const IndexSpec& spec : specs) {
    if (!partial_implied(spec, filter) || !unit_directions(spec.key)) continue;
    const std::size_t k = spec.key.size();
    // The key must be longer than the equality prefix, which also keeps at(n) below in range.
    if (k <= n) continue;
    // Equality fields may fill the first n places in any order, but the range field must come
    // right after them. For {a: 1, b: {$gt: 5}}, keys {a, b} and {a, b, c} fit and {b, a} does
    // not.
    if (first_fields(spec.key, n) != eq || spec.key.at(n).name != split->range_field) continue;
    if (choice == nullptr || k < choice->key.size()) choice = &spec;
    // No fitting key can be shorter than n + 1 fields, so the search ends here.
    if (k == n + 1) break;
  }
  if (choice == nullptr) return std::nullopt;
  return IndexChoice{choice->name, choice->key};
}

// A one-field index wins at once, even over a compound index earlier in the catalog; otherwise the
// first fitting compound index is returned. The direction reported is that of the leading field.
std::optional<LeadingIndex> index_on_leading_field(const std::vector<IndexSpec>& specs,
                                                   std::string_view field,
                                                   const core::Document& filter) {
  std::optional<LeadingIndex> compound;
  for (const IndexSpec& spec : specs) {
    if (!partial_implied(spec, filter)) continue;
    // The emptiness test guards at(0) here and front() below.
    if (spec.key.empty() || spec.key.at(0).name != field) continue;
    const auto dirs = key_pattern_unit_directions(spec.key);
    if (!dirs) continue;
    const std::int32_t d = dirs->front().second;
    if (spec.key.size() == 1) return LeadingIndex{spec.name, d, false};
    if (!compound) compound = LeadingIndex{spec.name, d, true};
  }
  return compound;
}

// Takes filter fields in order and yields a route only through a partial index. Every other filter
// field must be named in that partial filter: with an index on a and partial {b: 1}, filter {a: 5,
// b: 1} qualifies, but adding c does not.
std::optional<FieldIndexRoute> first_indexed_filter_field(const std::vector<IndexSpec>& specs,
                                                          const core::Document& filter) {
  for (const core::Field& f : filter) {
    if (f.value.is_document() && !is_comparison_document(f.value)) continue;
    const auto leading = index_on_leading_field(specs, f.name, filter);
    if (!leading) continue;
    const IndexSpec* spec = find_spec(specs, leading->index_name);
    if (spec == nullptr) continue;
    const core::Document* partial = index_partial_filter(*spec);
    if (partial == nullptr) continue;
    const bool others_in_partial = std::all_of(filter.begin(), filter.end(), [&](const auto& o) {
      return o.name == f.name || partial->contains(o.name);
    });
    if (!others_in_partial) continue;
    return FieldIndexRoute{f.name, f.value, *leading};
  }
  return std::nullopt;
}

bool index_option_true(const IndexSpec& spec, std::string_view name) {
  const core::Value* v = spec.options.get(name);
  const bool* b = v == nullptr ? nullptr : v->get_if<bool>();
  return b != nullptr && *b;
}

// Null means the index is treated as covering all documents. The returned pointer refers into the
// spec, which must outlive its use.
const core::Document* index_partial_filter(const IndexSpec& spec) {
  const core::Value* v = spec.options.get("partialFilterExpression");
  const core::Document* d = v == nullptr ? nullptr : v->as_document();
  return d != nullptr && !d->empty() ? d : nullptr;
}

const IndexSpec* find_spec(const std::vector<IndexSpec>& specs, std::string_view name) {
  for (const IndexSpec& spec : specs) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace orvandel::storage
