// The field operators: $set/$setOnInsert, $unset, $inc, $mul, $min, $max,
// $rename and $bit, and the arithmetic of $inc and $mul.
#include <cstdint>
#include <limits>
#include <string>

#include "core/compare.hpp"
#include "core/numeric.hpp"
#include "core/paths.hpp"
#include "core/update/operator_frame.hpp"

namespace orvandel::core {

namespace {

// An integer operand of $inc/$mul: Int32 or Int64 (booleans are not).
std::optional<std::int64_t> exact_integer(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  return std::nullopt;
}

std::optional<double> as_double(const Value& v) {
  if (const auto* d = v.get_if<double>()) return *d;
  if (const auto* i = v.get_if<std::int32_t>()) return static_cast<double>(*i);
  if (const auto* i = v.get_if<std::int64_t>()) return static_cast<double>(*i);
  if (const auto* b = v.get_if<bool>()) return *b ? 1.0 : 0.0;
  return std::nullopt;
}

// Int32 when it fits, else Int64: the width the stored integer needs.
Value narrowest_integer(std::int64_t v) {
  if (v >= std::numeric_limits<std::int32_t>::min() &&
      v <= std::numeric_limits<std::int32_t>::max()) {
    return Value(static_cast<std::int32_t>(v));
  }
  return Value(v);
}

}  // namespace

Outcome<Value> inc_mul_value(const Value& current, const Value& argument, bool multiply) {
  if (argument.is<bool>() || argument.is<Decimal128>() || current.is<Decimal128>()) {
    return unsupported;
  }
  const auto arg_int = exact_integer(argument);
  std::optional<std::int64_t> cur_int = exact_integer(current);
  if (const auto* b = current.get_if<bool>()) cur_int = *b ? 1 : 0;
  if (cur_int && arg_int) {
    // Exact, and never widened to a double when it leaves the Int64 range.
    const auto r = multiply ? checked_mul(*cur_int, *arg_int) : checked_add(*cur_int, *arg_int);
    if (!r) return unsupported;
    const std::int64_t r64 = *r;
    if (current.is<std::int64_t>() || argument.is<std::int64_t>()) return Value(r64);
    return narrowest_integer(r64);
  }
  const auto cur_d = as_double(current);
  const auto arg_d = as_double(argument);
  if (cur_d && arg_d) return Value(multiply ? *cur_d * *arg_d : *cur_d + *arg_d);
  return unsupported;
}

namespace update_frame {

namespace {

Outcome<void> inc_or_mul(Document& working, const Field& entry, const PositionalMatches& m,
                         bool multiply) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    const Value* current = get_path(working, path);
    if (current != nullptr && current->is_null()) return false;
    auto next = inc_mul_value(current != nullptr ? *current : Value(std::int32_t{0}),
                              entry.value, multiply);
    return next.has_value() && write_path(working, path, std::move(*next));
  });
}

// $min (keep_lower) and $max: write the argument when it lies beyond the
// current value in the query order.
Outcome<void> min_or_max(Document& working, const Field& entry, const PositionalMatches& m,
                         bool keep_lower) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    const Value* current = get_path(working, path);
    if (current == nullptr) return write_path(working, path, entry.value);
    const Outcome<bool> beyond = keep_lower ? value_less_than(entry.value, *current)
                                            : value_less_than(*current, entry.value);
    if (beyond == unsupported) return false;
    if (beyond == false) return true;
    return write_path(working, path, entry.value);
  });
}

// Segments of the shorter path equal the longer one's leading segments.
bool one_path_inside_other(std::string_view a, std::string_view b) {
  const auto sa = split_path(a);
  const auto sb = split_path(b);
  const std::size_t n = std::min(sa.size(), sb.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (sa[i] != sb[i]) return false;
  }
  return true;
}

std::optional<std::int64_t> bit_operand(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  if (const auto* i = v.get_if<std::int64_t>()) return *i;
  return std::nullopt;
}

}  // namespace

Outcome<void> set_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    return write_path(working, path, entry.value);
  });
}

Outcome<void> unset_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    remove_path(working, path);
    return true;
  });
}

Outcome<void> inc_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return inc_or_mul(working, entry, m, false);
}

Outcome<void> mul_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return inc_or_mul(working, entry, m, true);
}

Outcome<void> min_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return min_or_max(working, entry, m, true);
}

Outcome<void> max_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  return min_or_max(working, entry, m, false);
}

Outcome<void> rename_entry(Document& working, const Field& entry, const PositionalMatches&) {
  const std::string& source = entry.name;
  const std::string* target = entry.value.as_string();
  // Every check runs before the source is read, so a forbidden rename is
  // unsupported even when there is nothing to move.
  if (target == nullptr) return unsupported;
  if (path_has_positional(source) || path_has_positional(*target)) {
    return unsupported;
  }
  if (source == "_id" || *target == "_id" || source.empty() || target->empty() ||
      source == *target || one_path_inside_other(source, *target) ||
      path_crosses_array_index(working, source) || path_crosses_array_index(working, *target)) {
    return unsupported;
  }
  const Value* value = get_path(working, source);
  if (value == nullptr) return {};
  Value moved = *value;
  remove_path(working, source);
  // A target that cannot be written (a scalar on its way) must not lose the
  // value: unsupported, and the caller discards this working copy.
  if (!write_path(working, *target, std::move(moved))) return unsupported;
  return {};
}

Outcome<void> bit_entry(Document& working, const Field& entry, const PositionalMatches& m) {
  const Document* spec = entry.value.as_document();
  if (spec == nullptr || spec->empty()) return unsupported;
  for (const Field& op : *spec) {
    if ((op.name != "and" && op.name != "or" && op.name != "xor") || !bit_operand(op.value)) {
      return unsupported;
    }
  }
  return for_each_target(working, entry.name, m, [&](const std::string& path) {
    const Value* current = get_path(working, path);
    std::int64_t bits = 0;
    if (current != nullptr && !current->is_null()) {
      const auto v = bit_operand(*current);
      if (!v) return false;
      bits = *v;
    }
    for (const Field& op : *spec) {
      const std::int64_t operand = *bit_operand(op.value);
      if (op.name == "and") {
        bits &= operand;
      } else if (op.name == "or") {
        bits |= operand;
      } else {
        bits ^= operand;
      }
    }
    return write_path(working, path, narrowest_integer(bits));
  });
}

}  // namespace update_frame

}  // namespace orvandel::core
