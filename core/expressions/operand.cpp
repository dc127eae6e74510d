/*
 * Reads named and integer operands and keeps built values within the depth and size limits. One
 * recursive walk yields both measures; BuildBudget applies them child by child during
 * construction, within_build_limits to a finished value.
 */
#include "core/expressions/operand.hpp"

#include <algorithm>
#include <utility>

namespace orvandel::core::expr {
namespace {

// Depth counts container levels, 0 for a scalar and 1 for an empty array or document. Bytes are an
// estimate from fixed charges plus text lengths, not an encoded length.
struct Measure {
  int depth = 0;
  std::size_t bytes = 0;
};

Measure measure(const Value& value);

Measure measure_document(const Document& doc) {
  // For {a: 1} this gives 5 + 2 + 1 + 8 = 16 bytes at depth 1.
  Measure m{1, 5};
  for (const Field& f : doc) {
    Measure c = measure(f.value);
    m.depth = std::max(m.depth, c.depth + 1);
    m.bytes += 2 + f.name.size() + c.bytes;
  }
  return m;
}

struct MeasureVisitor {
  Measure operator()(const Document& doc) const { return measure_document(doc); }
  Measure operator()(const Array& arr) const {
    Measure m{1, 5};
    for (const Value& v : arr) {
      Measure c = measure(v);
      m.depth = std::max(m.depth, c.depth + 1);
      // Each element costs a flat 4 beyond its value, whatever its position: [1, 2] measures 5 + 2
      // * (4 + 8) = 29.
      m.bytes += 4 + c.bytes;
    }
    return m;
  }
  Measure operator()(const std::string& s) const { return {0, 5 + s.size()}; }
  Measure operator()(const Binary& b) const { return {0, 5 + b.bytes.size()}; }
  Measure operator()(const Regex& r) const { return {0, 2 + r.pattern.size() + r.options.size()}; }
  Measure operator()(const DbPointer& p) const { return {0, 17 + p.ns.size()}; }
  Measure operator()(const JavaScriptCode& c) const { return {0, 5 + c.code.size()}; }
  Measure operator()(const Symbol& s) const { return {0, 5 + s.symbol.size()}; }
  Measure operator()(const JavaScriptCodeWithScope& c) const {
    Measure scope = measure_document(c.scope);
    // The scope's own level is already in its depth, so none is added for the code around it.
    return {scope.depth, 9 + c.code.size() + scope.bytes};
  }
  Measure operator()(const Decimal128&) const { return {0, 16}; }
  template <class T>
  Measure operator()(const T&) const {
    // Kinds without an overload above, Null and Boolean among them, are all charged the same 8
    // bytes.
    return {0, 8};
  }
};

// Depth and size in one walk. The walk recurses once per level; values reach
// here only from the decoder or from builders that kept them within the
// nesting bound, so the recursion is bounded too.
Measure measure(const Value& value) { return std::visit(MeasureVisitor{}, value.variant()); }

}  // namespace

const Value* named_arg(const Value& operand, std::string_view key) {
  const Document* doc = operand.as_document();
  return doc ? doc->get(key) : nullptr;
}

std::optional<Int128> int_or_bool_to_i128(const Value& value) {
  if (const auto* i = value.get_if<std::int32_t>()) return *i;
  if (const auto* i = value.get_if<std::int64_t>()) return *i;
  // Unlike integer_of, this takes a Boolean, as 1 or 0.
  if (const auto* b = value.get_if<bool>()) return *b ? 1 : 0;
  return std::nullopt;
}

std::size_t built_size(const Value& value) { return measure(value).bytes; }

bool within_build_limits(const Value& value) {
  Measure m = measure(value);
  return m.depth <= kMaxNestingDepth && m.bytes <= kMaxBuiltBytes;
}

EvalResult bounded_string(std::string text) {
  // Only the text's length counts here, without the 5 bytes measure adds to a string.
  if (text.size() > kMaxBuiltBytes) return std::nullopt;
  return Value(std::move(text));
}

bool BuildBudget::admit(std::string_view name, const Value& child) {
  Measure m = measure(child);
  // The child will sit one level below the container being built, hence the + 1.
  if (m.depth + 1 > kMaxNestingDepth) return false;
  // The total only grows, so once it passes the limit every later call is refused too.
  bytes_ += 2 + name.size() + m.bytes;
  return bytes_ <= kMaxBuiltBytes;
}

}  // namespace orvandel::core::expr
