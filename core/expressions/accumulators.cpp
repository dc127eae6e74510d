// $sum, $avg, $max, $min, $first, $last, $firstN, $lastN, $maxN, $minN,
// $median and $percentile over one evaluated operand (usually an array
// field), not over a group of documents.
//
// Integer sums are exact in 128 bits and narrowed only at the end, so an
// intermediate overflow that a later term undoes still gives the exact
// result. A Decimal128 term gives no value: decimal sums are left to the
// host rather than computed in binary floating point.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/compare.hpp"
#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"
#include "core/expressions/value_sort.hpp"
#include "core/merge_sort.hpp"

namespace orvandel::core::expr {
namespace {

// The operand evaluated as one expression: an Array gives its elements, Null
// an empty list, anything else a list of that one value.
std::optional<Array> accumulator_values(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  if (Array* elements = v->get_if<Array>()) return std::move(*elements);
  if (v->is_null()) return Array{};
  Array one;
  one.push_back(std::move(*v));
  return one;
}

// Running sum of $sum and $avg: exact integers until the first Double, then
// doubles. Terms that are not numbers are skipped.
struct NumericSum {
  Int128 integer = 0;
  double real = 0.0;
  bool in_double = false;
  bool saw_int64 = false;
  std::int64_t count = 0;

  // False for a Decimal128: the whole accumulation gives no value.
  bool add(const Value& v) {
    if (v.is<Decimal128>()) return false;
    if (const auto* d = v.get_if<double>()) {
      if (!in_double) {
        real = static_cast<double>(integer);
        in_double = true;
      }
      real += *d;
      ++count;
      return true;
    }
    std::optional<Int128> i = integer_of(v);
    if (!i) return true;
    ++count;
    if (in_double) {
      real += static_cast<double>(*i);
    } else {
      // At most one term per element of a document-sized array: 128 bits
      // cannot overflow.
      integer += *i;
      saw_int64 = saw_int64 || v.is<std::int64_t>();
    }
    return true;
  }
};

std::optional<NumericSum> sum_values(const Value& operand, const EvalContext& ctx) {
  std::optional<Array> values = accumulator_values(operand, ctx);
  if (!values) return std::nullopt;
  NumericSum sum;
  for (const Value& v : *values)
    if (!sum.add(v)) return std::nullopt;
  return sum;
}

// The count n (a positive integer) and the input array of the N operators.
struct NInput {
  std::int64_t n = 0;
  Array input;
};

std::optional<std::int64_t> positive_count(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) {
    if (*i > 0) return *i;
  } else if (const auto* i = v.get_if<std::int64_t>()) {
    if (*i > 0) return *i;
  } else if (const auto* d = v.get_if<double>()) {
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d > 0) return saturating_i64(*d);
  }
  return std::nullopt;
}

std::optional<NInput> n_input_args(const Value& operand, const EvalContext& ctx) {
  if (!operand.is_document()) return std::nullopt;
  const Value* n_expr = named_arg(operand, "n");
  if (!n_expr) return std::nullopt;
  EvalResult n_value = eval_expr(*n_expr, ctx);
  if (!n_value) return std::nullopt;
  std::optional<std::int64_t> n = positive_count(*n_value);
  if (!n) return std::nullopt;
  const Value* input_expr = named_arg(operand, "input");
  if (!input_expr) return std::nullopt;
  EvalResult input = eval_expr(*input_expr, ctx);
  if (!input) return std::nullopt;
  Array* elements = input->get_if<Array>();
  if (!elements) return std::nullopt;
  return NInput{*n, std::move(*elements)};
}

// The nearest double to a Decimal128, through its text form (the library's
// text is either "NaN", "[-]Infinity" or a plain or exponent form that
// std::from_chars reads with correct rounding).
double decimal_to_double(const Decimal128& d) {
  const std::string text = d.to_string();
  const bool negative = !text.empty() && text.front() == '-';
  const char* first = text.data() + (negative ? 1 : 0);
  const char* last = text.data() + text.size();
  double magnitude = 0.0;
  auto [ptr, ec] = std::from_chars(first, last, magnitude);
  if (ec == std::errc::result_out_of_range) {
    // Beyond the double range: infinite for a large exponent, zero for a
    // tiny one.
    const std::size_t e = text.find_first_of("Ee");
    const bool tiny = e != std::string::npos && e + 1 < text.size() && text[e + 1] == '-';
    magnitude = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  } else if (ec != std::errc()) {
    magnitude = std::numeric_limits<double>::quiet_NaN();
  }
  return negative ? -magnitude : magnitude;
}

// The numbers of $median and $percentile, NaN left out, in ascending order.
std::vector<double> sorted_numbers(const Array& values) {
  std::vector<double> numbers;
  for (const Value& v : values) {
    std::optional<double> x = double_of(v);
    if (const auto* d = v.get_if<Decimal128>()) x = decimal_to_double(*d);
    if (x && !std::isnan(*x)) numbers.push_back(*x);
  }
  // No NaN is left, so `<` is a strict weak ordering; the stable sort keeps
  // -0.0 and 0.0 in input order.
  stable_merge_sort(numbers, [](double a, double b) { return a < b; });
  return numbers;
}

// The value at fraction q of k >= 1 ascending numbers: index ceil(k q) - 1,
// clamped to the list.
double value_at_fraction(const std::vector<double>& sorted, double q) {
  const double k = static_cast<double>(sorted.size());
  const double raw = std::ceil(k * q) - 1.0;
  if (raw <= 0.0) return sorted.front();
  if (raw >= k - 1.0) return sorted.back();
  return sorted[static_cast<std::size_t>(raw)];
}

// The p list of $percentile, as written: an Array of numbers in [0, 1].
std::optional<std::vector<double>> percentile_fractions(const Value* p) {
  if (!p) return std::nullopt;
  const Array* elements = p->as_array();
  if (!elements) return std::nullopt;
  std::vector<double> fractions;
  fractions.reserve(elements->size());
  for (const Value& element : *elements) {
    std::optional<double> q = double_of(element);
    if (!q || !(*q >= 0.0 && *q <= 1.0)) return std::nullopt;  // NaN fails too
    fractions.push_back(*q);
  }
  return fractions;
}

}  // namespace

EvalResult eval_sum(const Value& operand, const EvalContext& ctx) {
  std::optional<NumericSum> sum = sum_values(operand, ctx);
  if (!sum) return std::nullopt;
  if (sum->in_double) return Value(sum->real);
  if (sum->integer < std::numeric_limits<std::int64_t>::min() ||
      sum->integer > std::numeric_limits<std::int64_t>::max())
    return std::nullopt;
  if (sum->saw_int64) return Value(static_cast<std::int64_t>(sum->integer));
  return integer_result(sum->integer);
}

EvalResult eval_avg(const Value& operand, const EvalContext& ctx) {
  std::optional<NumericSum> sum = sum_values(operand, ctx);
  if (!sum) return std::nullopt;
  if (sum->count == 0) return Value(Null{});
  const double count = static_cast<double>(sum->count);
  if (sum->in_double) return Value(sum->real / count);
  // Beyond 2^53 the sum has no exact double; the host averages it instead.
  constexpr Int128 kExactDoubleLimit = Int128{1} << 53;
  if (sum->integer > kExactDoubleLimit || sum->integer < -kExactDoubleLimit) return std::nullopt;
  return Value(static_cast<double>(sum->integer) / count);
}

EvalResult eval_max_min(const Value& operand, const EvalContext& ctx, bool max) {
  std::optional<Array> values = accumulator_values(operand, ctx);
  if (!values) return std::nullopt;
  Value* choice = nullptr;
  for (Value& v : *values) {
    if (v.is_null()) continue;
    if (!choice) {
      choice = &v;
      continue;
    }
    // Strictly better only, so the earliest of equal values stays.
    const Outcome<bool> better = max ? value_less_than(*choice, v) : value_less_than(v, *choice);
    if (better == unsupported) return std::nullopt;
    if (better == true) choice = &v;
  }
  if (!choice) return Value(Null{});
  return std::move(*choice);
}

EvalResult eval_first_last(const Value& operand, const EvalContext& ctx, bool first) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  Array* elements = v->get_if<Array>();
  if (!elements) return std::nullopt;
  if (elements->empty()) return Value(Null{});
  return std::move(first ? elements->front() : elements->back());
}

EvalResult eval_first_n_last_n(const Value& operand, const EvalContext& ctx, bool first) {
  std::optional<NInput> args = n_input_args(operand, ctx);
  if (!args) return std::nullopt;
  Array& input = args->input;
  if (static_cast<std::uint64_t>(args->n) < input.size()) {
    const auto keep = static_cast<std::ptrdiff_t>(args->n);
    if (first) {
      input.erase(input.begin() + keep, input.end());
    } else {
      input.erase(input.begin(), input.end() - keep);
    }
  }
  return Value(std::move(input));
}

EvalResult eval_max_n_min_n(const Value& operand, const EvalContext& ctx, bool max) {
  std::optional<NInput> args = n_input_args(operand, ctx);
  if (!args) return std::nullopt;
  Array kept;
  kept.reserve(args->input.size());
  for (Value& v : args->input) {
    if (v.is_null()) continue;
    if (!is_supported_for_compare(v)) return std::nullopt;
    kept.push_back(std::move(v));
  }
  sort_values(kept, max);
  if (static_cast<std::uint64_t>(args->n) < kept.size())
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(args->n), kept.end());
  return Value(std::move(kept));
}

EvalResult eval_median_percentile(const Value& operand, const EvalContext& ctx, bool median) {
  if (!operand.is_document()) return std::nullopt;
  const Value* method = named_arg(operand, "method");
  if (!method || !method->is_string() || *method->as_string() != "approximate")
    return std::nullopt;
  const Value* input_expr = named_arg(operand, "input");
  if (!input_expr) return std::nullopt;
  std::vector<double> fractions{0.5};
  if (!median) {
    std::optional<std::vector<double>> p = percentile_fractions(named_arg(operand, "p"));
    if (!p) return std::nullopt;
    fractions = std::move(*p);
  }
  EvalResult input = eval_expr(*input_expr, ctx);
  if (!input) return std::nullopt;
  std::vector<double> numbers;
  if (const Array* elements = input->as_array()) {
    numbers = sorted_numbers(*elements);
  } else {
    numbers = sorted_numbers(Array{std::move(*input)});
  }

  auto at = [&numbers](double q) {
    return numbers.empty() ? Value(Null{}) : Value(value_at_fraction(numbers, q));
  };
  if (median) return at(0.5);
  Array out;
  out.reserve(fractions.size());
  for (double q : fractions) out.push_back(at(q));
  return Value(std::move(out));
}

}  // namespace orvandel::core::expr
