// $size, $arrayElemAt, $concatArrays, $reverseArray, $slice, $range,
// $indexOfArray, $zip, $anyElementTrue, $allElementsTrue, $arrayToObject and
// $objectToArray. Results are new arrays; those that can grow past their
// inputs ($concatArrays, $zip, $objectToArray) are built under a BuildBudget.
#include <algorithm>

#include "core/compare.hpp"
#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// eval_range checks its element count against this limit before it reserves or builds anything, so
// a short expression cannot ask for a huge array. Exactly 100000 elements still pass.
constexpr std::int64_t kMaxRangeElements = 100000;

// An operand written as an array of `min` to `max` elements.
const Array* array_operand(const Value& operand, std::size_t min, std::size_t max) {
  // The returned pointer borrows from the operand, and its elements are still unevaluated
  // expressions. A null pointer stands both for an operand that is no array and for a wrong
  // element count.
  const Array* list = operand.as_array();
  if (!list || list->size() < min || list->size() > max) return nullptr;
  return list;
}

// A position or count, evaluated: a Boolean gives no value, then
// integral_arg; a rejected number gives no value and "not a number" the
// `not_a_number` result (in `early`).
struct Position {
  // Callers test this first and return early when it is empty.
  std::optional<std::int64_t> value;
  // Left at its default, it makes the caller return no value.
  EvalResult early;
};

// The caller picks the fallback: $arrayElemAt and $slice pass Null, $indexOfArray passes -1.
Position read_position(const Value& v, Value not_a_number) {
  Position p;
  if (v.is<bool>()) return p;
  IntegralArg n = integral_arg(v);
  if (n.kind == IntegralArg::Kind::NotANumber) p.early = std::move(not_a_number);
  if (n.accepted()) p.value = n.value;
  return p;
}

// A failed evaluation gives an empty Position, so the caller returns no value and the not_a_number
// fallback is not used.
Position position_arg(const Value& expr, const EvalContext& ctx, Value not_a_number) {
  EvalResult v = eval_expr(expr, ctx);
  if (!v) return {};
  return read_position(*v, std::move(not_a_number));
}

// Whether a value written for $zip's useLongestLength or defaults counts as
// set: anything but zero, empty, false, Null or absent.
bool written_as_set(const Value* v) {
  if (!v || v->is_null()) return false;
  if (const auto* d = v->get_if<double>()) return *d != 0.0;  // NaN counts as set
  if (const auto* i = v->get_if<std::int32_t>()) return *i != 0;
  if (const auto* l = v->get_if<std::int64_t>()) return *l != 0;
  if (const auto* b = v->get_if<bool>()) return *b;
  if (const std::string* s = v->as_string()) return !s->empty();
  if (const Array* a = v->as_array()) return !a->empty();
  if (const Document* d = v->as_document()) return !d->empty();
  // Other kinds count as set, yet eval_zip still refuses such a value for defaults because it is
  // no array.
  return true;
}

}  // namespace

// Null has no size here: like every other non-array it gives no value, where $reverseArray and
// $slice pass Null through.
EvalResult eval_size(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || !v->is_array()) return std::nullopt;
  return integer_result(static_cast<Int128>(v->get<Array>().size()));
}

// The index is evaluated and read before the array is tested for Null, so a rejected index gives
// no value even when the array is Null.
EvalResult eval_array_elem_at(const Value& operand, const EvalContext& ctx) {
  const Array* list = array_operand(operand, 2, 2);
  if (!list) return std::nullopt;
  EvalResult array = eval_expr((*list)[0], ctx);
  if (!array) return std::nullopt;
  Position index = position_arg((*list)[1], ctx, Value(Null{}));
  if (!index.value) return index.early;
  if (array->is_null()) return array;
  const Array* elements = array->as_array();
  if (!elements) return std::nullopt;
  const auto length = static_cast<std::int64_t>(elements->size());
  // Negative indexes count from the end: with 4 elements, -1 becomes 3, while -5 becomes -1 and
  // falls to the Null return below.
  const std::int64_t at = *index.value < 0 ? length + *index.value : *index.value;
  if (at < 0 || at >= length) return Value(Null{});
  return (*elements)[at];
}

// Operands are evaluated left to right and the first Null or failure decides the result, so later
// operands are then not evaluated. An empty list gives an empty array.
EvalResult eval_concat_arrays(const Value& operand, const EvalContext& ctx) {
  const Array* list = operand.as_array();
  if (!list) return std::nullopt;
  Array out;
  BuildBudget budget;
  for (const Value& expr : *list) {
    EvalResult v = eval_expr(expr, ctx);
    if (!v) return std::nullopt;
    if (v->is_null()) return v;
    Array* elements = v->get_if<Array>();
    if (!elements) return std::nullopt;
    for (Value& e : *elements) {
      // The element must be measured before the move on the next line, which takes its contents
      // away.
      if (!budget.admit(e)) return std::nullopt;
      out.push_back(std::move(e));
    }
  }
  return Value(std::move(out));
}

// The evaluated result belongs to this call, so it is reversed in place and returned without
// building a second array.
EvalResult eval_reverse_array(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  Array* elements = v->get_if<Array>();
  if (!elements) return std::nullopt;
  std::reverse(elements->begin(), elements->end());
  return v;
}

// With two elements the second is a count; with three they are a position and a count. Both forms
// reduce to a half-open range from..to within 0..length. A Null array returns before the other
// arguments are evaluated.
EvalResult eval_slice(const Value& operand, const EvalContext& ctx) {
  const Array* list = array_operand(operand, 2, 3);
  if (!list) return std::nullopt;
  EvalResult array = eval_expr((*list)[0], ctx);
  if (!array || array->is_null()) return array;
  Array* elements = array->get_if<Array>();
  if (!elements) return std::nullopt;
  const auto length = static_cast<std::int64_t>(elements->size());

  std::int64_t from = 0;
  std::int64_t to = 0;
  if (list->size() == 2) {
    Position n = position_arg((*list)[1], ctx, Value(Null{}));
    if (!n.value) return n.early;
    // The first n elements, or for a negative n the last -n.
    from = *n.value >= 0 ? 0 : std::max<std::int64_t>(0, length + std::max(*n.value, -length));
    // With 5 elements, n = 2 gives 0..2 and n = -2 gives 3..5; n = -9 is first raised to -5 and
    // gives the whole array.
    to = *n.value >= 0 ? std::min(*n.value, length) : length;
  } else {
    // Both are evaluated before either is read.
    EvalResult position_v = eval_expr((*list)[1], ctx);
    if (!position_v) return std::nullopt;
    EvalResult n_v = eval_expr((*list)[2], ctx);
    // Failures and Booleans in either argument are settled before any Null fallback: a string
    // position with a Boolean count gives no value, not Null.
    if (!n_v || position_v->is<bool>() || n_v->is<bool>()) return std::nullopt;
    Position position = read_position(*position_v, Value(Null{}));
    if (!position.value) return position.early;
    Position n = read_position(*n_v, Value(Null{}));
    if (!n.value) return n.early;
    const std::int64_t p =
        *position.value >= 0 ? *position.value : saturating_add(length, *position.value);
    from = std::clamp<std::int64_t>(p, 0, length);
    // With 5 elements, position -3 and count 2 give p = 2 and the range 2..4. The saturating sum
    // keeps a huge count from overflowing before the clamp, and a count of zero or less selects
    // nothing.
    to = *n.value <= 0 ? from : std::clamp<std::int64_t>(saturating_add(p, *n.value), 0, length);
  }
  // This also covers an empty input and a position at or past the end.
  if (from >= to) return Value(Array{});
  // The selected elements are moved out of the evaluated array, which is discarded on return.
  return Value(Array(std::make_move_iterator(elements->begin() + from),
                     std::make_move_iterator(elements->begin() + to)));
}

// The third element, the step, defaults to 1. All arguments must be accepted as integers; there is
// no Null fallback, unlike in $slice.
EvalResult eval_range(const Value& operand, const EvalContext& ctx) {
  const Array* list = array_operand(operand, 2, 3);
  if (!list) return std::nullopt;
  std::int64_t bounds[3] = {0, 0, 1};
  for (std::size_t i = 0; i < list->size(); ++i) {
    EvalResult v = eval_expr((*list)[i], ctx);
    if (!v) return std::nullopt;
    IntegralArg n = integral_arg(*v);
    if (!n.accepted()) return std::nullopt;
    bounds[i] = n.value;
  }
  // The bounds are widened to 128 bits because the difference of two 64-bit values, or the negated
  // step, may not fit in 64.
  const Int128 start = bounds[0];
  const Int128 end = bounds[1];
  const Int128 step = bounds[2];
  // A zero step must be refused before the division below, and it is refused even when start
  // equals end.
  if (step == 0) return std::nullopt;
  // A step that points away from the end gives an empty array, not a failure.
  if (start == end || (end - start > 0) != (step > 0)) return Value(Array{});
  const Int128 span = end > start ? end - start : start - end;
  const Int128 magnitude = step > 0 ? step : -step;
  // This division rounds up, since the end is excluded: 0 to 10 by 3 gives (10 + 2) / 3 = 4
  // elements, namely 0, 3, 6 and 9.
  const Int128 count = (span + magnitude - 1) / magnitude;
  if (count > kMaxRangeElements) return std::nullopt;
  Array out;
  out.reserve(static_cast<std::size_t>(count));
  // Each element lies between start and end, so it fits in 64 bits and the result can be
  // dereferenced.
  for (Int128 i = 0; i < count; ++i) out.push_back(*integer_result(start + i * step));
  return Value(std::move(out));
}

// The search covers the half-open range start..end and returns the first match. A Null array
// returns before the sought value is evaluated.
EvalResult eval_index_of_array(const Value& operand, const EvalContext& ctx) {
  const Array* list = array_operand(operand, 2, 4);
  if (!list) return std::nullopt;
  EvalResult array = eval_expr((*list)[0], ctx);
  if (!array || array->is_null()) return array;
  const Array* elements = array->as_array();
  if (!elements) return std::nullopt;
  EvalResult sought = eval_expr((*list)[1], ctx);
  if (!sought) return std::nullopt;
  const auto length = static_cast<std::int64_t>(elements->size());
  std::int64_t start = 0;
  std::int64_t end = length;
  if (list->size() > 2) {
    Position p = position_arg((*list)[2], ctx, Value(std::int32_t{-1}));
    if (!p.value) return p.early;
    // A negative start means the beginning, not an offset from the end as in $arrayElemAt.
    start = std::max<std::int64_t>(*p.value, 0);
  }
  if (list->size() > 3) {
    Position p = position_arg((*list)[3], ctx, Value(std::int32_t{-1}));
    if (!p.value) return p.early;
    // Only the upper side needs a limit: a negative end, or a start past it, leaves the loop
    // without a step and gives -1.
    end = std::min(*p.value, length);
  }
  for (std::int64_t i = start; i < end; ++i) {
    // A comparison that fails ends the search with no value, but only if no earlier element
    // matched.
    const Outcome<bool> equal = values_equal((*elements)[i], *sought);
    if (!equal) return std::nullopt;
    if (*equal) return integer_result(i);
  }
  return Value(std::int32_t{-1});
}

EvalResult eval_zip(const Value& operand, const EvalContext& ctx) {
  const Value* inputs_expr = named_arg(operand, "inputs");
  if (!inputs_expr) return std::nullopt;
  EvalResult inputs_v = eval_expr(*inputs_expr, ctx);
  if (!inputs_v || inputs_v->is_null()) return inputs_v;
  const Array* inputs = inputs_v->as_array();
  if (!inputs) return std::nullopt;
  // Checking every input here lets the loops below call get<Array>() without testing again. A Null
  // among the inputs gives no value.
  for (const Value& input : *inputs)
    if (!input.is_array()) return std::nullopt;

  // This option and defaults are read as written, not evaluated, unlike inputs.
  const bool longest = written_as_set(named_arg(operand, "useLongestLength"));
  const Value* defaults_v = named_arg(operand, "defaults");
  const Array* defaults = nullptr;
  if (written_as_set(defaults_v)) {
    defaults = defaults_v->as_array();
    if (!defaults) return std::nullopt;
  }
  std::size_t rows = 0;
  if (!inputs->empty()) {
    rows = inputs->front().get<Array>().size();
    for (const Value& input : *inputs) {
      const std::size_t n = input.get<Array>().size();
      // Inputs of lengths 3 and 1 give 3 rows with longest set and 1 without. In the latter case
      // no input runs short, so defaults go unused.
      rows = longest ? std::max(rows, n) : std::min(rows, n);
    }
  }
  Array out;
  BuildBudget budget;
  for (std::size_t r = 0; r < rows; ++r) {
    Array row;
    for (std::size_t i = 0; i < inputs->size(); ++i) {
      const Array& input = (*inputs)[i].get<Array>();
      // A missing cell takes the default at the input's own index, or Null when the defaults list
      // is too short.
      if (r < input.size()) row.push_back(input[r]);
      else if (defaults && i < defaults->size()) row.push_back((*defaults)[i]);
      else row.push_back(Value(Null{}));
    }
    Value row_value(std::move(row));
    if (!budget.admit(row_value)) return std::nullopt;
    out.push_back(std::move(row_value));
  }
  return Value(std::move(out));
}

// One loop serves both operators by stopping at the first element that settles the answer: a true
// one for any, a false one for all. An empty array therefore gives false for any and true for all.
EvalResult eval_any_all_elements_true(const Value& operand, const EvalContext& ctx, bool all) {
  std::optional<Array> args = eval_args(operand, ctx);
  if (!args || args->empty()) return std::nullopt;
  const Array* elements = args->front().as_array();
  if (!elements) return std::nullopt;
  for (const Value& e : *elements) {
    std::optional<bool> t = is_truthy(e);
    if (!t) return std::nullopt;
    if (*t != all) return Value(!all);
  }
  return Value(all);
}

EvalResult eval_array_to_object(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  Array* pairs = v->get_if<Array>();
  if (!pairs) return std::nullopt;
  Document out;
  for (Value& pair : *pairs) {
    // Both pointers refer into the current pair, so the name and value can be moved out once the
    // shape is known to be valid.
    std::string* name = nullptr;
    Value* value = nullptr;
    if (Array* two = pair.get_if<Array>(); two && two->size() == 2) {
      name = (*two)[0].get_if<std::string>();
      value = &(*two)[1];
    } else if (Document* doc = pair.get_if<Document>()) {
      Value* k = doc->get_mut("k");
      name = k ? k->get_if<std::string>() : nullptr;
      value = doc->get_mut("v");
    }
    // One malformed pair, such as a three-element array or a name that is no string, discards the
    // whole result.
    if (!name || !value) return std::nullopt;
    out.insert(std::move(*name), std::move(*value));
  }
  return Value(std::move(out));
}

// Pairs follow the document's field order, and names and values are moved out of the evaluated
// document.
EvalResult eval_object_to_array(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  Document* doc = v->get_if<Document>();
  if (!doc) return std::nullopt;
  Array out;
  out.reserve(doc->size());
  BuildBudget budget;
  for (Field& f : *doc) {
    Document pair;
    pair.append("k", Value(std::move(f.name)));
    pair.append("v", std::move(f.value));
    Value pair_value(std::move(pair));
    if (!budget.admit(pair_value)) return std::nullopt;
    out.push_back(std::move(pair_value));
  }
  return Value(std::move(out));
}

}  // namespace orvandel::core::expr
