/*
 * Evaluates an expression by recursive descent: eval_expr picks a helper by the kind of value, and
 * the array and document helpers call it again for their children. A document whose single field
 * name begins with '$' goes to dispatch_operator instead. A missing value at any child ends the
 * enclosing construction, while a path that finds nothing becomes Null and lets it go on. ExprRoot
 * hides from these helpers whether the root is decoded or still encoded.
 */
#include "core/expressions/eval.hpp"

#include "core/expressions/dispatch.hpp"
#include "core/expressions/operand.hpp"
#include "core/paths.hpp"

namespace orvandel::core {
namespace {

// The value found at `path` inside `document`, copied, or Null.
Value copy_at_path(const Document& document, std::string_view path) {
  const Value* found = get_path(document, path);
  return found ? *found : Value(Null{});
}

// The result always holds a value: a missing path must become Null here, since an empty optional
// would abandon the whole expression.
std::optional<Value> copy_at_path(const ExprRoot& root, std::string_view path) {
  if (std::optional<Value> found = root.value_at(path)) return found;
  return Value(Null{});
}

// "$$name" or "$$name.path"; `reference` is the text after the two dollars.
std::optional<Value> eval_variable(std::string_view reference, const EvalContext& ctx) {
  // "ROOT.a.b" splits into the name "ROOT" and the path "a.b". Without a dot, find gives npos and
  // substr(0, npos) keeps the whole reference as the name.
  const std::size_t dot = reference.find('.');
  const std::string_view name = reference.substr(0, dot);

  // The value the name stands for, without copying a whole document when
  // only a path into it is wanted.
  const Value* user = ctx.vars.get(name);
  // These two names return from here through ctx.root, so an encoded root decodes only the value
  // at the path unless the whole document is asked for.
  if (!user && (name == "ROOT" || name == "CURRENT")) {
    if (dot == std::string_view::npos) return Value(ctx.root.whole());
    return copy_at_path(ctx.root, reference.substr(dot + 1));
  }
  const Document* document = nullptr;
  std::optional<Value> scalar;
  if (user) {
    document = user->as_document();
  } else if (name == "KEEP" || name == "PRUNE" || name == "DESCEND") {
    // These names stand for their own text: "$$KEEP" evaluates to the string "$$KEEP".
    scalar = Value(std::string("$$").append(name));
  } else {
    return std::nullopt;
  }

  if (dot == std::string_view::npos) {
    if (user) return *user;
    return scalar;
  }
  // Reached with a path into a user variable that is no Document, or into one of the three names
  // above, so "$$KEEP.x" is Null.
  if (!document) return Value(Null{});
  return copy_at_path(*document, reference.substr(dot + 1));
}

std::optional<Value> eval_string(const std::string& text, const EvalContext& ctx) {
  // Two dollars must be tested before one, because "$$ROOT" also begins with '$' and would be read
  // as a path named "$ROOT".
  if (text.starts_with("$$")) return eval_variable(std::string_view(text).substr(2), ctx);
  if (text.starts_with('$')) return copy_at_path(ctx.root, std::string_view(text).substr(1));
  return Value(text);
}

std::optional<Value> eval_array(const Array& elements, const EvalContext& ctx) {
  Array out;
  out.reserve(elements.size());
  // Each array or document under construction has its own budget; a nested one is measured again,
  // as a finished child, when its parent admits it.
  expr::BuildBudget budget;
  for (const Value& element : elements) {
    std::optional<Value> v = eval_expr(element, ctx);
    if (!v || !budget.admit(*v)) return std::nullopt;
    out.push_back(std::move(*v));
  }
  return Value(std::move(out));
}

std::optional<Value> eval_document(const Document& document, const EvalContext& ctx) {
  if (document.size() == 1) {
    const Field& only = document.at(0);
    // Only a lone field makes an operator call. With two fields, names beginning with '$' are kept
    // as ordinary names in the built document.
    if (only.name.starts_with('$')) return dispatch_operator(only.name, only.value, ctx);
  }
  Document out;
  expr::BuildBudget budget;
  for (const Field& field : document) {
    std::optional<Value> v = eval_expr(field.value, ctx);
    if (!v || !budget.admit(field.name, *v)) return std::nullopt;
    // Names are already distinct in a decoded document.
    out.append(field.name, std::move(*v));
  }
  return Value(std::move(out));
}

}  // namespace

std::optional<Value> ExprRoot::value_at(std::string_view path) const {
  // The constructors set exactly one of the two pointers, so when encoded_ is null document_ can
  // be dereferenced.
  if (encoded_) return encoded_->value_at(path);
  const Value* found = get_path(*document_, path);
  return found ? std::optional<Value>(*found) : std::nullopt;
}

const Value* ExprRoot::find(std::string_view path, Value& scratch) const {
  if (document_) return get_path(*document_, path);
  std::optional<Value> found = encoded_->value_at(path);
  if (!found) return nullptr;
  // The decoded value would die with `found`, so it moves to the caller's scratch. Another find
  // with the same scratch overwrites the value an earlier pointer refers to.
  scratch = std::move(*found);
  return &scratch;
}

const Document& ExprRoot::whole() const { return document_ ? *document_ : encoded_->whole(); }

std::optional<Value> eval_expr(const Value& expression, const EvalContext& ctx) {
  if (const std::string* text = expression.as_string()) return eval_string(*text, ctx);
  if (const Array* elements = expression.as_array()) return eval_array(*elements, ctx);
  if (const Document* document = expression.as_document()) return eval_document(*document, ctx);
  return expression;
}

const Value* constant_expression(const Value& expression) {
  if (const std::string* text = expression.as_string()) {
    return text->starts_with('$') ? nullptr : &expression;
  }
  return expression.is_array() || expression.is_document() ? nullptr : &expression;
}

std::optional<std::vector<Value>> eval_args(const Value& operand, const EvalContext& ctx) {
  std::vector<Value> out;
  // The test is on the unevaluated operand: ["$a", 1] is two arguments, but "$a" is one argument
  // even when the field holds an array.
  if (const Array* elements = operand.as_array()) {
    out.reserve(elements->size());
    for (const Value& element : *elements) {
      std::optional<Value> v = eval_expr(element, ctx);
      if (!v) return std::nullopt;
      out.push_back(std::move(*v));
    }
    return out;
  }
  std::optional<Value> v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  out.push_back(std::move(*v));
  return out;
}

std::optional<bool> is_truthy(const Value& value) {
  switch (value.type()) {
    case BsonType::Double:
      // Negative zero compares equal to zero and so is false.
      return value.get<double>() != 0.0;
    case BsonType::Int32:
      return value.get<std::int32_t>() != 0;
    case BsonType::Int64:
      return value.get<std::int64_t>() != 0;
    case BsonType::Boolean:
      return value.get<bool>();
    case BsonType::Null:
      return false;
    case BsonType::Decimal128:
      return std::nullopt;
    default:
      return true;
  }
}

}  // namespace orvandel::core
