#include "core/update/diff.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/paths.hpp"

namespace orvandel::core {

namespace {

// A document's fields by name: the first of a repeated name wins. A sorted
// array: documents are small, and a hash table's nodes cost an allocation
// each.
class FieldIndex {
 public:
  explicit FieldIndex(const Document& d) {
    fields_.reserve(d.size());
    for (const Field& f : d) fields_.emplace_back(f.name, &f.value);
    const auto by_name = [](const Entry& a, const Entry& b) { return a.first < b.first; };
    // A stable sort; by insertion while short, as a merge sort's buffer
    // would be allocated for every document.
    constexpr std::size_t kInsertionSort = 32;
    if (fields_.size() > kInsertionSort) {
      std::stable_sort(fields_.begin(), fields_.end(), by_name);
      return;
    }
    for (std::size_t i = 1; i < fields_.size(); ++i) {
      Entry moving = fields_[i];
      std::size_t j = i;
      for (; j > 0 && by_name(moving, fields_[j - 1]); --j) fields_[j] = fields_[j - 1];
      fields_[j] = moving;
    }
  }
  const Value* find(std::string_view name) const {
    auto at = std::lower_bound(fields_.begin(), fields_.end(), name,
                               [](const Entry& e, std::string_view n) { return e.first < n; });
    return at != fields_.end() && at->first == name ? at->second : nullptr;
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

 private:
  using Entry = std::pair<std::string_view, const Value*>;
  std::vector<Entry> fields_;
};

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A name a dotted path cannot address as itself.
bool unpathable(std::string_view name) {
  return name.empty() || name.find('.') != std::string_view::npos;
}

// Whether applying sets (existing fields keep their place, new ones are
// appended) and removals to `old_doc` reproduces the field order of
// `new_doc`: the kept fields in their old order, then the new ones.
bool order_reproducible(const Document& old_doc, const Document& new_doc,
                        const FieldIndex& old_index, const FieldIndex& new_index) {
  std::size_t k = 0;
  bool new_field_seen = false;
  for (const Field& f : new_doc) {
    if (!old_index.contains(f.name)) {
      new_field_seen = true;
      continue;
    }
    if (new_field_seen) return false;
    while (k < old_doc.size() && !new_index.contains(old_doc.at(k).name)) ++k;
    if (k == old_doc.size() || old_doc.at(k).name != f.name) return false;
    ++k;
  }
  return true;
}

class DiffBuilder {
 public:
  // The comparison of two documents found at the current path (the root:
  // empty path, no components).
  bool diff_document_fields(const Document& old_doc, const Document& new_doc, bool root) {
    const FieldIndex old_index(old_doc);
    const FieldIndex new_index(new_doc);
    bool whole = !order_reproducible(old_doc, new_doc, old_index, new_index);
    for (std::size_t i = 0; !whole && i < old_doc.size(); ++i) {
      const Field& f = old_doc.at(i);
      if (!unpathable(f.name)) continue;
      const Value* other = new_index.find(f.name);
      whole = other == nullptr || !identical(f.value, *other);
    }
    for (std::size_t i = 0; !whole && i < new_doc.size(); ++i) {
      whole = unpathable(new_doc.at(i).name) && !old_index.contains(new_doc.at(i).name);
    }
    if (whole) {
      if (root) return false;
      record_set(Value(new_doc));
      return true;
    }

    // Kept and removed fields in byte order of their names, then the new
    // fields in the order they have in the new document.
    std::vector<const Field*> old_fields;
    old_fields.reserve(old_doc.size());
    for (const Field& f : old_doc) old_fields.push_back(&f);
    std::sort(old_fields.begin(), old_fields.end(),
              [](const Field* a, const Field* b) { return a->name < b->name; });
    for (const Field* f : old_fields) {
      push_field(f->name);
      const Value* other = new_index.find(f->name);
      bool ok = true;
      if (other == nullptr) {
        record_removed();
      } else {
        ok = diff_value(f->value, *other);
      }
      pop();
      if (!ok) return false;
    }
    for (const Field& f : new_doc) {
      if (old_index.contains(f.name)) continue;
      push_field(f.name);
      record_set(f.value);
      pop();
    }
    return true;
  }

  Document finish() {
    Document description;
    description.append("updatedFields", std::move(updated_));
    description.append("removedFields", std::move(removed_));
    description.append("truncatedArrays", std::move(truncated_));
    if (!disambiguated_.empty()) {
      description.append("disambiguatedPaths", std::move(disambiguated_));
    }
    return description;
  }

 private:
  // The comparison of two values found at the current path.
  bool diff_value(const Value& old_value, const Value& new_value) {
    if (identical(old_value, new_value)) return true;
    if (components_.size() > static_cast<std::size_t>(kMaxNestingDepth)) return false;
    const Document* old_doc = old_value.as_document();
    const Document* new_doc = new_value.as_document();
    if (old_doc != nullptr && new_doc != nullptr) {
      return diff_document_fields(*old_doc, *new_doc, false);
    }
    const Array* old_array = old_value.as_array();
    const Array* new_array = new_value.as_array();
    // A longer array, or one whose last indexes could not be set one by
    // one, is recorded whole.
    if (old_array == nullptr || new_array == nullptr || new_array->size() > old_array->size() ||
        new_array->size() > kMaxSetArrayIndex + 1) {
      record_set(new_value);
      return true;
    }
    for (std::size_t i = 0; i < new_array->size(); ++i) {
      push_index(i);
      const bool ok = diff_value((*old_array)[i], (*new_array)[i]);
      pop();
      if (!ok) return false;
    }
    if (new_array->size() < old_array->size()) {
      Document entry;
      entry.append("field", path_);
      entry.append("newSize", static_cast<std::int32_t>(new_array->size()));
      truncated_.push_back(Value(std::move(entry)));
      note_disambiguated_path();
    }
    return true;
  }

  void record_set(const Value& v) {
    updated_.append(path_, v);
    note_disambiguated_path();
  }

  void record_removed() {
    removed_.push_back(Value(path_));
    note_disambiguated_path();
  }

  // A digit-only field name reads like an array index in a dotted path; the
  // components say which it was.
  void note_disambiguated_path() {
    const bool ambiguous = std::any_of(components_.begin(), components_.end(), [](const Value& c) {
      const std::string* s = c.as_string();
      return s != nullptr && all_digits(*s);
    });
    if (ambiguous) disambiguated_.append(path_, Value(Array(components_)));
  }

  void push_field(std::string_view name) { push(name, Value(std::string(name))); }
  void push_index(std::size_t i) {
    push(std::to_string(i), Value(static_cast<std::int32_t>(i)));
  }
  void push(std::string_view segment, Value component) {
    lengths_.push_back(path_.size());
    if (!components_.empty()) path_ += '.';
    path_ += segment;
    components_.push_back(std::move(component));
  }
  void pop() {
    path_.resize(lengths_.back());
    lengths_.pop_back();
    components_.pop_back();
  }

  std::string path_;
  std::vector<std::size_t> lengths_;
  Array components_;
  Document updated_;
  Array removed_;
  Array truncated_;
  Document disambiguated_;
};

std::optional<std::int64_t> new_size_of(const Document& entry) {
  const Value* v = entry.get("newSize");
  if (v == nullptr) return std::nullopt;
  if (const auto* i = v->get_if<std::int32_t>()) return *i;
  if (const auto* i = v->get_if<std::int64_t>()) return *i;
  return std::nullopt;
}

}  // namespace

std::optional<Document> diff_documents(const Document& old_document,
                                       const Document& new_document) {
  DiffBuilder builder;
  if (!builder.diff_document_fields(old_document, new_document, true)) return std::nullopt;
  return builder.finish();
}

std::optional<Document> apply_update_description(Document document,
                                                 const Document& description) {
  if (const Value* v = description.get("updatedFields")) {
    if (const Document* updated = v->as_document()) {
      for (const Field& f : *updated) {
        if (set_dotted_path(document, f.name, f.value) == SetPathOutcome::Refused) {
          return std::nullopt;
        }
      }
    }
  }
  if (const Value* v = description.get("removedFields")) {
    if (const Array* removed = v->as_array()) {
      for (const Value& path : *removed) {
        if (const std::string* s = path.as_string()) remove_path(document, *s);
      }
    }
  }
  if (const Value* v = description.get("truncatedArrays")) {
    if (const Array* truncations = v->as_array()) {
      for (const Value& t : *truncations) {
        const Document* entry = t.as_document();
        if (entry == nullptr) continue;
        const Value* field = entry->get("field");
        const std::string* path = field != nullptr ? field->as_string() : nullptr;
        const auto new_size = new_size_of(*entry);
        if (path == nullptr || !new_size) continue;
        const Value* current = get_path(document, *path);
        const Array* array = current != nullptr ? current->as_array() : nullptr;
        // Compared unsigned, so a negative size truncates nothing.
        const auto keep = static_cast<std::uint64_t>(*new_size);
        if (array == nullptr || keep >= array->size()) continue;
        Array shortened(array->begin(), array->begin() + static_cast<std::ptrdiff_t>(keep));
        if (set_dotted_path(document, *path, Value(std::move(shortened))) ==
            SetPathOutcome::Refused) {
          return std::nullopt;
        }
      }
    }
  }
  return document;
}

}  // namespace orvandel::core
