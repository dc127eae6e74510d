// $substr, $substrBytes, $substrCP, $indexOfBytes, $indexOfCP, $trim, $ltrim
// and $rtrim: the string operators that work with positions, in bytes or in
// code points. A byte position that would cut a character in two gives no
// value.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/expressions/code_points.hpp"
#include "core/expressions/numbers.hpp"
#include "core/expressions/operators.hpp"

namespace orvandel::core::expr {
namespace {

// The string operand of the substring operators: the first of exactly three
// elements. Null gives the empty String (in `early`), the other elements not
// evaluated.
struct SubstrInput {
  // Set only when the first element evaluates to a String. Otherwise the callers return `early` as
  // it stands, which is no value after a failure and the empty String after Null.
  std::optional<std::string> text;
  EvalResult early;
};

SubstrInput substr_input(const Value& operand, const EvalContext& ctx) {
  SubstrInput in;
  const Array* list = operand.as_array();
  if (!list || list->size() != 3) return in;
  EvalResult v = eval_expr((*list)[0], ctx);
  if (!v) return in;
  if (v->is_null()) {
    in.early = Value(std::string());
    return in;
  }
  if (std::string* s = v->get_if<std::string>()) in.text = std::move(*s);
  return in;
}

// Start and length of $substrBytes: Int32, Int64, or a finite Double
// truncated toward zero (with saturation); no check for a fraction.
std::optional<std::int64_t> number_to_i64_trunc(const Value& v) {
  if (const auto* i = v.get_if<std::int32_t>()) return *i;
  if (const auto* l = v.get_if<std::int64_t>()) return *l;
  if (const auto* d = v.get_if<double>()) {
    // NaN and the infinities give no value; only finite numbers reach the saturating conversion.
    if (!std::isfinite(*d)) return std::nullopt;
    // 2.9 becomes 2 and -0.5 becomes 0, so a start of -0.5 passes the caller's test for negative
    // starts.
    return saturating_i64(*d);
  }
  return std::nullopt;
}

// The optional start or end of $indexOfBytes and $indexOfCP: an Int32, an
// Int64 or a whole finite Double, not negative.
std::optional<std::int64_t> index_of_bound_arg(const Array& list, std::size_t position,
                                               std::int64_t fallback, const EvalContext& ctx) {
  // Only an element the list does not have takes the fallback; one that is present but fails to
  // evaluate makes the whole call give no value.
  if (list.size() <= position) return fallback;
  EvalResult v = eval_expr(list[position], ctx);
  if (!v || v->is<bool>()) return std::nullopt;
  IntegralArg n = integral_arg(*v);
  if (!n.accepted() || n.value < 0) return std::nullopt;
  return n.value;
}

}  // namespace

// Works on byte positions but refuses to split a character. In "héllo" (6 bytes, é at 1 and 2),
// start 1 with length 2 gives "é", while start 1 with length 1 would end at byte 2, inside é, and
// gives no value.
EvalResult eval_substr_bytes(const Value& operand, const EvalContext& ctx) {
  SubstrInput in = substr_input(operand, ctx);
  if (!in.text) return in.early;
  // This cannot fail: substr_input sets `text` only after it has found an Array of three elements.
  const Array& list = operand.get<Array>();
  EvalResult start_v = eval_expr(list[1], ctx);
  if (!start_v) return std::nullopt;
  EvalResult length_v = eval_expr(list[2], ctx);
  if (!length_v || start_v->is<bool>() || length_v->is<bool>()) return std::nullopt;
  std::optional<std::int64_t> start = number_to_i64_trunc(*start_v);
  std::optional<std::int64_t> length = number_to_i64_trunc(*length_v);
  if (!start || !length || *start < 0) return std::nullopt;

  const std::string& text = *in.text;
  const auto size = static_cast<std::int64_t>(text.size());
  // Positions at or past the end cut nothing, and the size test also keeps the index within the
  // text. Negative positions must be ruled out before the call.
  auto cuts_character = [&](std::int64_t at) {
    return at < size && is_continuation_byte(static_cast<unsigned char>(text[at]));
  };
  if (cuts_character(*start)) return std::nullopt;
  // A negative length means the rest of the text. The saturating sum keeps a huge length from
  // wrapping round to a negative end.
  std::int64_t end = *length < 0 ? size : saturating_add(*start, *length);
  if (cuts_character(end)) return std::nullopt;
  end = std::min(end, size);
  const std::int64_t from = std::min(*start, size);
  // Covers a zero length and a start at or past the end, where both positions have been clamped to
  // the size.
  if (from >= end) return Value(std::string());
  return Value(text.substr(from, end - from));
}

// Stricter than eval_substr_bytes: both numbers must be accepted by integral_arg, and a negative
// count gives no value instead of the rest of the text. For "héllo" the offsets are 0, 1, 3, 4, 5,
// 6, so start 1 with count 3 takes bytes 1 up to 5, "éll".
EvalResult eval_substr_cp(const Value& operand, const EvalContext& ctx) {
  SubstrInput in = substr_input(operand, ctx);
  if (!in.text) return in.early;
  const Array& list = operand.get<Array>();
  EvalResult start_v = eval_expr(list[1], ctx);
  if (!start_v) return std::nullopt;
  EvalResult count_v = eval_expr(list[2], ctx);
  if (!count_v || start_v->is<bool>() || count_v->is<bool>()) return std::nullopt;
  IntegralArg start = integral_arg(*start_v);
  IntegralArg count = integral_arg(*count_v);
  if (!start.accepted() || !count.accepted() || start.value < 0 || count.value < 0)
    return std::nullopt;

  const std::vector<std::size_t> offsets = code_point_offsets(*in.text);
  // The list holds one entry more than there are code points, the last being the end of the text,
  // so offsets[n] is a valid index.
  const auto n = static_cast<std::int64_t>(offsets.size() - 1);
  const std::int64_t first = std::min(start.value, n);
  const std::int64_t last = std::min(saturating_add(start.value, count.value), n);
  if (first >= last) return Value(std::string());
  return Value(in.text->substr(offsets[first], offsets[last] - offsets[first]));
}

EvalResult eval_index_of(const Value& operand, const EvalContext& ctx, bool code_points) {
  const Array* list = operand.as_array();
  if (!list || list->size() < 2 || list->size() > 4) return std::nullopt;
  EvalResult text_v = eval_expr((*list)[0], ctx);
  // A Null text is itself the result, and the needle and bounds are then not evaluated. A Null
  // needle is not a String and gives no value.
  if (!text_v || text_v->is_null()) return text_v;
  EvalResult needle_v = eval_expr((*list)[1], ctx);
  if (!needle_v) return std::nullopt;
  const std::string* text = text_v->as_string();
  const std::string* needle = needle_v->as_string();
  if (!text || !needle) return std::nullopt;

  // Positions in the chosen measure map to byte offsets through `offsets`
  // (the identity for bytes).
  std::vector<std::size_t> offsets;
  // Needed only for its size, which gives the needle's length in code points.
  std::vector<std::size_t> needle_offsets;
  if (code_points) {
    offsets = code_point_offsets(*text);
    needle_offsets = code_point_offsets(*needle);
  }
  const auto length = static_cast<std::int64_t>(code_points ? offsets.size() - 1 : text->size());
  const auto m =
      static_cast<std::int64_t>(code_points ? needle_offsets.size() - 1 : needle->size());
  auto byte_at = [&](std::int64_t pos) {
    return code_points ? offsets[pos] : static_cast<std::size_t>(pos);
  };

  std::optional<std::int64_t> start = index_of_bound_arg(*list, 2, 0, ctx);
  if (!start) return std::nullopt;
  std::optional<std::int64_t> end = index_of_bound_arg(*list, 3, length, ctx);
  if (!end) return std::nullopt;
  *end = std::min(*end, length);
  // Comes before the test for an empty needle: in "abc" an empty needle is found at start 3, but
  // start 9 gives -1.
  if (*start > *end) return Value(std::int32_t{-1});
  if (m == 0) return integer_result(*start);
  if (*end - *start < m) return Value(std::int32_t{-1});
  // A match must end by `end`, not just begin before it. For "ca" in "abcabc" with end 3 the last
  // position tried is 1, so the match at 2 is not found; end 4 finds it.
  for (std::int64_t pos = *start; pos <= *end - m; ++pos) {
    const std::size_t from = byte_at(pos);
    const std::size_t to = byte_at(pos + m);
    // A window of m code points may differ from the needle in bytes; the comparison covers length
    // as well, so such a window does not match.
    if (std::string_view(*text).substr(from, to - from) == *needle) return integer_result(pos);
  }
  return Value(std::int32_t{-1});
}

EvalResult eval_trim(const Value& operand, const EvalContext& ctx, TrimEnds ends) {
  if (!operand.is_document()) return std::nullopt;
  EvalResult input = Value(Null{});
  if (const Value* input_expr = named_arg(operand, "input")) input = eval_expr(*input_expr, ctx);
  if (!input) return std::nullopt;
  const std::string* text = input->as_string();
  // Null input is returned before "chars" is looked up, so it gives Null even when "chars" is
  // absent.
  if (!text) return input->is_null() ? input : std::nullopt;
  const Value* chars_expr = named_arg(operand, "chars");
  if (!chars_expr) return std::nullopt;
  EvalResult chars_v = eval_expr(*chars_expr, ctx);
  if (!chars_v || chars_v->is_null()) return chars_v;
  const std::string* chars = chars_v->as_string();
  if (!chars) return std::nullopt;

  // The set of characters, each as its UTF-8 bytes.
  const std::vector<std::size_t> set_offsets = code_point_offsets(*chars);
  auto in_set = [&](std::string_view ch) {
    // Compares whole code points, so a character that merely shares a byte with one in the set is
    // kept. An empty "chars" gives an empty set, and nothing is trimmed.
    for (std::size_t i = 0; i + 1 < set_offsets.size(); ++i)
      if (std::string_view(*chars).substr(set_offsets[i], set_offsets[i + 1] - set_offsets[i]) ==
          ch)
        return true;
    return false;
  };
  const std::vector<std::size_t> offsets = code_point_offsets(*text);
  auto char_at = [&](std::size_t i) {
    return std::string_view(*text).substr(offsets[i], offsets[i + 1] - offsets[i]);
  };
  // The kept range is [first, last) in code points. Trimming "x" from both ends of "xxaxx" moves
  // first to 2 and last to 3, leaving "a". If every character is in the set, first meets last, the
  // second loop stops at once and the result is empty.
  std::size_t first = 0;
  std::size_t last = offsets.size() - 1;  // one past the last code point kept
  if (ends != TrimEnds::End)
    while (first < last && in_set(char_at(first))) ++first;
  if (ends != TrimEnds::Start)
    while (last > first && in_set(char_at(last - 1))) --last;
  return Value(text->substr(offsets[first], offsets[last] - offsets[first]));
}

}  // namespace orvandel::core::expr
