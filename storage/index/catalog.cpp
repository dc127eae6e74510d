/*
 * Reads and writes the rows of the index catalog and parses them into the form index maintenance
 * uses. A walk over one collection's rows yields IndexSpec values, and from_spec turns each into
 * an IndexWriteSpec with its flags, geo parameters and input fields worked out once. Later,
 * inputs_unchanged uses those fields to tell whether an update can leave an index's entries alone.
 * Single rows go through seek_index_catalog_row and write_index_catalog_row; the write also notes
 * the change in the caller's catalog scope, so that a kept catalog is not taken for current.
 */
#include "storage/index/catalog.hpp"

#include <utility>

#include "storage/common/catalog_cache.hpp"
#include "storage/common/doc_rows.hpp"
#include "storage/common/key_range.hpp"
#include "storage/common/tables.hpp"
#include "storage/index/direction.hpp"

namespace orvandel::storage {

namespace {

// Null covers both a missing field and a value of another type. The pointer refers into `doc`, so
// it must not outlive it.
const core::Document* document_field(const core::Document& doc, std::string_view name) {
  const core::Value* v = doc.get(name);
  return v == nullptr ? nullptr : v->as_document();
}

core::Document document_field_or_empty(const core::Document& doc, std::string_view name) {
  const core::Document* d = document_field(doc, name);
  return d == nullptr ? core::Document{} : *d;
}

bool bool_option(const core::Document& options, std::string_view name) {
  const core::Value* v = options.get(name);
  const bool* b = v == nullptr ? nullptr : v->get_if<bool>();
  return b != nullptr && *b;
}

// The first key-pattern field whose value is exactly this string.
const std::string* first_field_valued(const core::Document& key_pattern, std::string_view text) {
  for (const core::Field& f : key_pattern) {
    const std::string* s = f.value.as_string();
    if (s != nullptr && *s == text) return &f.name;
  }
  return nullptr;
}

// Widens 32-bit and 64-bit integers; a 64-bit value beyond 2^53 may be rounded. Other types give
// none, so the caller's default applies.
std::optional<double> number_as_double(const core::Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const auto* d = v->get_if<double>()) return *d;
  if (const auto* i = v->get_if<std::int32_t>()) return static_cast<double>(*i);
  if (const auto* l = v->get_if<std::int64_t>()) return static_cast<double>(*l);
  return std::nullopt;
}

// Only the two integer types are read; a double, like any other type, takes the fallback.
std::int64_t integer_option(const core::Value* v, std::int64_t fallback) {
  if (v == nullptr) return fallback;
  if (const auto* i = v->get_if<std::int32_t>()) return *i;
  if (const auto* l = v->get_if<std::int64_t>()) return *l;
  return fallback;
}

// "a.b.c" gives "a". Without a dot, find returns npos and substr keeps the whole path.
std::string_view first_segment(std::string_view path) {
  return path.substr(0, path.find('.'));
}

// Keeps the list free of duplicates by a linear search, so keys on "a.b" and "a.c" add "a" once.
void add_field(std::vector<std::string>& fields, std::string_view name) {
  for (const std::string& f : fields) {
    if (f == name) return;
  }
  fields.emplace_back(name);
}

// Adds the top-level fields a filter reads; false when some clause may read
// others (anything but field conditions and $and, $or, $nor over them).
bool add_filter_fields(std::vector<std::string>& fields, const core::Document& filter) {
  for (const core::Field& f : filter) {
    if (!f.name.starts_with('$')) {
      // A condition on "a.b" is recorded as "a", because inputs_unchanged compares whole top-level
      // values.
      add_field(fields, first_segment(f.name));
      continue;
    }
    // Any other top-level operator may read fields its name does not show, so the filter's inputs
    // count as unknown.
    if (f.name != "$and" && f.name != "$or" && f.name != "$nor") return false;
    const core::Array* clauses = f.value.as_array();
    if (clauses == nullptr) return false;
    for (const core::Value& clause : *clauses) {
      const core::Document* sub = clause.as_document();
      // Recursion handles nested clauses. On false, `fields` may already hold names from earlier
      // clauses; spec_input_fields then drops the whole list.
      if (sub == nullptr || !add_filter_fields(fields, *sub)) return false;
    }
  }
  return true;
}

// None means the inputs are unknown, and inputs_unchanged then answers false each time, which
// costs extra work but misses no change.
std::optional<std::vector<std::string>> spec_input_fields(const IndexWriteSpec& spec) {
  std::vector<std::string> fields;
  for (const core::Field& f : spec.key_pattern) {
    // A `$` anywhere in the path counts, not just at its start.
    if (f.name.find('$') != std::string::npos) return std::nullopt;
    add_field(fields, first_segment(f.name));
  }
  if (spec.partial_filter && !add_filter_fields(fields, *spec.partial_filter)) {
    return std::nullopt;
  }
  return fields;
}

}  // namespace

// True is a promise that index upkeep may be skipped, so doubtful cases answer false. With input
// fields {a, b}, changing only c gives true; adding b, or changing a from 1 to 2, gives false.
bool IndexWriteSpec::inputs_unchanged(const core::Document& before,
                                      const core::Document& after) const {
  if (!input_fields) return false;
  for (const std::string& name : *input_fields) {
    const core::Value* was = before.get(name);
    const core::Value* now = after.get(name);
    if (was == nullptr && now == nullptr) continue;
    // A field present in just one version is a change, even if its value is null. A change deep
    // inside a subdocument also counts, though the indexed path itself may be untouched.
    if (was == nullptr || now == nullptr || !core::identical(*was, *now)) return false;
  }
  return true;
}

// The order matters: geo2d_params and first_field_valued read spec.key before it is moved out, and
// spec_input_fields runs last because it reads the key pattern and partial filter already stored
// in `out`.
IndexWriteSpec IndexWriteSpec::from_spec(IndexSpec spec) {
  IndexWriteSpec out;
  if (const core::Document* pf = document_field(spec.options, "partialFilterExpression");
      pf != nullptr && !pf->empty()) {
    // An empty filter is left out, so the index is treated as having no partial filter.
    out.partial_filter = *pf;
  }
  out.geo2d = geo2d_params(spec.key, spec.options);
  if (const std::string* f = first_field_valued(spec.key, "2dsphere")) out.sphere_field = *f;
  out.sparse = bool_option(spec.options, "sparse");
  out.unique = bool_option(spec.options, "unique");
  out.prepare_unique = bool_option(spec.options, "prepareUnique");
  out.multikey = bool_option(spec.options, "multikey");
  out.name = std::move(spec.name);
  out.key_pattern = std::move(spec.key);
  out.input_fields = spec_input_fields(out);
  return out;
}

Result<std::vector<IndexSpec>> load_index_specs(wt::WtSession& session, std::string_view db,
                                                std::string_view coll) {
  auto cursor = ORV_TRY(session.open_cursor(kIndexesTable));
  ORV_TRY(cursor.set_key_sss(db, coll, ""));
  std::vector<IndexSpec> specs;
  ORV_TRY(walk_at_or_after(cursor, [&](wt::WtCursor& c) -> Result<bool> {
    auto key = ORV_TRY(c.get_key_sss());
    auto& [row_db, row_coll, name] = key;
    // Rows of one collection lie together in key order, so the first row of another collection
    // ends the walk.
    if (row_db != db || row_coll != coll) return false;
    auto value = ORV_TRY(c.get_value_u());
    auto row = ORV_TRY(decode_stored_doc(value));
    // `name` is moved out of the decoded key, which is not used again for this row.
    specs.push_back(IndexSpec{std::move(name), document_field_or_empty(row, "key"),
                              document_field_or_empty(row, "options")});
    return true;
  }));
  return specs;
}

// Keeps the order and length of the input, so position i in both lists is the same index.
std::vector<IndexWriteSpec> collect_index_write_specs(std::vector<IndexSpec> specs) {
  std::vector<IndexWriteSpec> out;
  out.reserve(specs.size());
  for (IndexSpec& spec : specs) out.push_back(IndexWriteSpec::from_spec(std::move(spec)));
  return out;
}

Result<std::vector<IndexWriteSpec>> load_index_write_specs(wt::WtSession& session,
                                                           std::string_view db,
                                                           std::string_view coll) {
  auto specs = ORV_TRY(load_index_specs(session, db, coll));
  return collect_index_write_specs(std::move(specs));
}

std::optional<Geo2dParams> geo2d_params(const core::Document& key_pattern,
                                        const core::Document& options) {
  const std::string* field = first_field_valued(key_pattern, "2d");
  if (field == nullptr) return std::nullopt;
  Geo2dParams p;
  p.field = *field;
  const std::int64_t bits = integer_option(options.get("bits"), 26);
  // Clamps while still 64-bit, before narrowing: -1 becomes 1 and 40 becomes 32, where a direct
  // cast of -1 would wrap to a huge value.
  p.bits = static_cast<std::uint32_t>(bits < 1 ? 1 : (bits > 32 ? 32 : bits));
  p.min = number_as_double(options.get("min")).value_or(-180.0);
  p.max = number_as_double(options.get("max")).value_or(180.0);
  return p;
}

std::optional<core::Document> index_key_pattern_of(const core::Document& row) {
  const core::Document* key = document_field(row, "key");
  if (key == nullptr) return std::nullopt;
  return *key;
}

// Position matters: {a: 1, b: 1} and {b: 1, a: 1} differ, since field order decides the order of
// index entries.
bool key_patterns_equal(const core::Document& a, const core::Document& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const core::Field& fa = a.at(i);
    const core::Field& fb = b.at(i);
    if (fa.name != fb.name) return false;
    const auto da = direction_number(fa.value);
    const auto db = direction_number(fb.value);
    // The number rule needs a direction number on both sides; 1 against "2d" goes to the strict
    // comparison and differs.
    if (da && db) {
      if (*da != *db) return false;
    } else if (!core::identical(fa.value, fb.value)) {
      // Strict equality of one type; `identical` also tells doubles by bits,
      // which cannot matter here since doubles took the branch above.
      return false;
    }
  }
  return true;
}

core::Document index_catalog_row(core::Document key_pattern, core::Document options) {
  core::Document row;
  row.append("key", core::Value(std::move(key_pattern)));
  row.append("options", core::Value(std::move(options)));
  return row;
}

Result<std::optional<core::Bytes>> seek_index_catalog_row(wt::WtCursor& cursor,
                                                          std::string_view db,
                                                          std::string_view coll,
                                                          std::string_view name) {
  ORV_TRY(cursor.set_key_sss(db, coll, name));
  if (auto found = cursor.search(); !found) {
    // A missing row is an ordinary answer; any other WiredTiger error is passed on as a failure.
    if (found.error().code == wt::kNotFound) return std::optional<core::Bytes>();
    return std::unexpected(StorageError::from_wt(found.error()));
  }
  auto value = ORV_TRY(cursor.get_value_u());
  return std::optional<core::Bytes>(std::move(value));
}

Result<std::optional<core::Document>> read_index_catalog_row(wt::WtSession& session,
                                                             std::string_view db,
                                                             std::string_view coll,
                                                             std::string_view name) {
  auto cursor = ORV_TRY(session.open_cursor(kIndexesTable));
  auto value = ORV_TRY(seek_index_catalog_row(cursor, db, coll, name));
  if (!value) return std::optional<core::Document>();
  auto row = ORV_TRY(decode_stored_doc(*value));
  return std::optional<core::Document>(std::move(row));
}

Result<void> write_index_catalog_row(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                     std::string_view db, std::string_view coll,
                                     std::string_view name, const core::Document& row) {
  // Encoding comes first, so a row that cannot be encoded leaves both the scope and the table
  // untouched.
  auto bytes = ORV_TRY(encode_doc_id_first(row));
  // Noted before the table is touched, so the scope knows of the change even when a later step
  // fails.
  catalog_scope.note_change(db, coll);
  auto cursor = ORV_TRY(session.open_cursor(kIndexesTable));
  ORV_TRY(cursor.set_key_sss(db, coll, name));
  cursor.set_value_u(bytes);
  ORV_TRY(cursor.insert());
  return {};
}

}  // namespace orvandel::storage
