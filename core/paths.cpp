/*
 * Resolves dotted paths against nested documents and arrays to read, set, remove or collect
 * values. Reading, removing and collecting take segments one by one from a lazy splitter, while
 * setting works on the full list, because it must know the final depth before it writes. Each walk
 * holds a pointer to where it stands, or a list of them when collecting. A lookup that finds
 * nothing ends that branch, except that a set creates document fields that are missing.
 */
#include "core/paths.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace orvandel::core {

namespace {

// Walks the segments of a path without allocating.
class Segments {
 public:
  // Holds a view, so the path's characters must outlive the walk and the segments taken from it.
  explicit Segments(std::string_view path) : rest_(path) {}
  // False once every segment has been taken.
  bool next(std::string_view& segment) {
    // A flag marks the end because an empty rest_ can still owe a segment: "a." gives "a" and then
    // "", and "" gives one empty segment.
    if (done_) return false;
    const auto dot = rest_.find('.');
    if (dot == std::string_view::npos) {
      segment = rest_;
      done_ = true;
    } else {
      segment = rest_.substr(0, dot);
      rest_.remove_prefix(dot + 1);
    }
    return true;
  }
  // Turns true as soon as the last segment is handed out, before next would fail; remove_path
  // needs this to stop at the target's parent.
  bool at_end() const { return done_; }

 private:
  std::string_view rest_;
  bool done_ = false;
};

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// One step of a walk: a document by name, an array by valid index.
// V is Value or const Value.
template <class V>
V* step(V& v, std::string_view segment) {
  if (auto* d = v.template get_if<Document>()) {
    if constexpr (std::is_const_v<V>) return d->get(segment);
    else return d->get_mut(segment);
  }
  // A scalar, a non-index segment and an index past the end all fall through to null, so callers
  // need a single check.
  if (auto* a = v.template get_if<Array>()) {
    const auto index = parse_array_index(segment);
    if (index && *index < a->size()) return &(*a)[*index];
  }
  return nullptr;
}

}  // namespace

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  Segments segments(path);
  std::string_view s;
  while (segments.next(s)) out.push_back(s);
  return out;
}

std::optional<std::uint64_t> parse_array_index(std::string_view segment) {
  if (!all_digits(segment)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : segment) {
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests that v * 10 + digit fits without computing it. With v = 1844674407370955161, digit 5
    // gives that same number as the limit and passes; digit 6 lowers the limit by one and is
    // rejected.
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

const Value* get_path(const Document& document, std::string_view path) {
  Segments segments(path);
  std::string_view s;
  // This first call succeeds even for an empty path, so s is set before the lookup.
  segments.next(s);
  const Value* current = document.get(s);
  while (current != nullptr && segments.next(s)) current = step(*current, s);
  return current;
}

SetPathOutcome set_dotted_path(Document& document, std::string_view path, Value value) {
  const std::vector<std::string_view> segments = split_path(path);
  return set_path(document, segments, std::move(value));
}

SetPathOutcome set_path(Document& document, std::span<const std::string_view> segments,
                        Value value) {
  // The value ends up nested below as many containers as there are
  // segments; refuse before changing anything if that is too deep.
  if (segments.empty()) return SetPathOutcome::Done;
  // The first test settles an overlong path without measuring the value. Otherwise the two add up:
  // 3 segments and a value of depth 2 count as 5.
  if (segments.size() > static_cast<std::size_t>(kMaxNestingDepth) ||
      segments.size() + static_cast<std::size_t>(nesting_depth(value)) >
          static_cast<std::size_t>(kMaxNestingDepth)) {
    return SetPathOutcome::Refused;
  }

  // Refusals happen only at arrays, which the walk reaches only through
  // containers that already existed, so a refused set has changed nothing.
  std::variant<Document*, Array*> container = &document;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const std::string_view segment = segments[i];
    const bool last = i + 1 == segments.size();
    Value* next = nullptr;

    if (Document** d = std::get_if<Document*>(&container)) {
      if (last) {
        (*d)->insert(std::string(segment), std::move(value));
        return SetPathOutcome::Done;
      }
      next = (*d)->get_mut(segment);
      if (next == nullptr) {
        (*d)->append(std::string(segment), Value(Document{}));
        // The new field sits last, and the walk goes on inside its empty document. Setting a.0 on
        // an empty document therefore makes {a: {0: v}}, with a field named 0 and not an array.
        next = &(*d)->at((*d)->size() - 1).value;
      }
    } else {
      Array& array = *std::get<Array*>(container);
      // parse_array_index gives none both for non-digits and for overflow, so the digits are
      // tested first to tell Skipped from Refused.
      if (!all_digits(segment)) return SetPathOutcome::Skipped;
      const auto index = parse_array_index(segment);
      if (!index) return SetPathOutcome::Refused;  // does not fit in 64 bits
      if (last) {
        // Applies even when the element already exists, and must come before the resize to bound
        // the growth.
        if (*index > kMaxSetArrayIndex) return SetPathOutcome::Refused;
        // Fills the gap with nulls: setting index 3 in [7] gives [7, null, null, v].
        if (*index >= array.size()) array.resize(*index + 1, Value(Null{}));
        array[*index] = std::move(value);
        return SetPathOutcome::Done;
      }
      if (*index >= array.size()) return SetPathOutcome::Skipped;
      next = &array[*index];
    }

    if (Document* d = next->get_if<Document>()) {
      container = d;
    } else if (Array* a = next->get_if<Array>()) {
      container = a;
    } else {
      // This cannot follow a creation, since after one the walk stays inside new documents; a
      // skipped set has changed nothing either.
      return SetPathOutcome::Skipped;  // a scalar on the way: nothing is set
    }
  }
  return SetPathOutcome::Done;
}

void remove_path(Document& document, std::string_view path) {
  Segments segments(path);
  std::string_view s;
  segments.next(s);
  if (segments.at_end()) {
    document.remove(s);
    return;
  }
  Value* parent = document.get_mut(s);
  std::string_view last;
  segments.next(last);
  // last names the segment still to apply to parent. For a.b.c the loop starts with parent at a
  // and last = b, steps once to a.b with last = c, and stops there.
  while (parent != nullptr && !segments.at_end()) {
    parent = step(*parent, last);
    segments.next(last);
  }
  if (parent == nullptr) return;
  if (Document* d = parent->get_if<Document>()) {
    d->remove(last);
  } else if (Array* a = parent->get_if<Array>()) {
    const auto index = parse_array_index(last);
    if (index && *index < a->size()) (*a)[*index] = Value(Null{});
  }
}

// Goes level by level: out.values holds what the segments so far have reached. An array reached by
// the last segment stays one value and is not expanded.
CollectedValues collect_path_values(const Document& document, std::string_view path) {
  CollectedValues out;
  Segments segments(path);
  std::string_view s;
  segments.next(s);
  if (const Value* first = document.get(s)) out.values.push_back(first);

  std::vector<const Value*> next;
  while (segments.next(s)) {
    next.clear();
    for (const Value* v : out.values) {
      if (const Document* d = v->as_document()) {
        if (const Value* f = d->get(s)) next.push_back(f);
      } else if (const Array* a = v->as_array()) {
        out.crossed_array = true;
        const auto index = parse_array_index(s);
        // A digit segment is tried both as an index and as a field name. For {a: [{0: 5}, 7]} and
        // a.0 this collects the element {0: 5} first and then 5. Arrays directly inside the array
        // are not searched for fields.
        if (index && *index < a->size()) next.push_back(&(*a)[*index]);
        for (const Value& element : *a) {
          if (const Document* d = element.as_document()) {
            if (const Value* f = d->get(s)) next.push_back(f);
          }
        }
      }
    }
    std::swap(out.values, next);
  }
  return out;
}

}  // namespace orvandel::core
