// $sortArray: the elements of an array in order, by themselves ("sortBy" a
// number) or by fields of document elements ("sortBy" a document of paths
// and directions). Only -1 (as Int32 or Int64) means descending; every other
// direction, -1.0 and true included, is ascending.
#include "core/compare.hpp"
#include "core/expressions/operators.hpp"
#include "core/expressions/value_sort.hpp"

namespace orvandel::core::expr {
namespace {

bool is_descending(const Value& direction) { return int_or_bool_to_i128(direction) == -1; }

bool all_sort_field_keys_comparable(const Array& values, std::string_view path) {
  for (const Value& v : values)
    if (!is_supported_for_compare(sort_key_for_path(v, path))) return false;
  return true;
}

}  // namespace

EvalResult eval_sort_array(const Value& operand, const EvalContext& ctx) {
  const Value* input = named_arg(operand, "input");
  const Value* sort_by = named_arg(operand, "sortBy");
  if (!input || !sort_by) return std::nullopt;
  EvalResult v = eval_expr(*input, ctx);
  if (!v || v->is_null()) return v;
  Array* elements = v->get_if<Array>();
  if (!elements) return std::nullopt;

  if (sort_by->is<std::int32_t>() || sort_by->is<std::int64_t>()) {
    for (const Value& element : *elements)
      if (!is_supported_for_compare(element)) return std::nullopt;
    sort_values(*elements, is_descending(*sort_by));
    return v;
  }
  const Document* spec = sort_by->as_document();
  if (!spec) return std::nullopt;
  for (const Field& key : *spec)
    if (!all_sort_field_keys_comparable(*elements, key.name)) return std::nullopt;
  // Stable passes from the last key to the first leave the first key
  // deciding and later keys breaking its ties.
  for (auto key = spec->end(); key != spec->begin();) {
    --key;
    sort_by_field(*elements, key->name, is_descending(key->value));
  }
  return v;
}

}  // namespace orvandel::core::expr
