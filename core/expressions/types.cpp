// $type, $toString, $isNumber, $isArray, $bsonSize and $binarySize.
#include <string>

#include "core/bson/codec.hpp"
#include "core/expressions/operators.hpp"
#include "core/paths.hpp"

namespace orvandel::core::expr {
namespace {

// The views refer to string literals and so stay valid; eval_type copies them into a String of its
// own.
std::string_view type_name(const Value& v) {
  switch (v.type()) {
    case BsonType::Double: return "double";
    case BsonType::String: return "string";
    case BsonType::Document: return "object";
    case BsonType::Array: return "array";
    case BsonType::Binary: return "binData";
    case BsonType::Undefined: return "undefined";
    case BsonType::ObjectId: return "objectId";
    case BsonType::Boolean: return "bool";
    case BsonType::DateTime: return "date";
    case BsonType::Null: return "null";
    case BsonType::RegularExpression: return "regex";
    case BsonType::DbPointer: return "dbPointer";
    case BsonType::JavaScriptCode: return "javascript";
    case BsonType::Symbol: return "symbol";
    case BsonType::JavaScriptCodeWithScope: return "javascriptWithScope";
    case BsonType::Int32: return "int";
    case BsonType::Timestamp: return "timestamp";
    case BsonType::Int64: return "long";
    case BsonType::Decimal128: return "decimal";
    case BsonType::MinKey: return "minKey";
    case BsonType::MaxKey: return "maxKey";
  }
  return "missing";  // not reached: every kind is named above
}

// The size of a String or Binary, or of an encoded Document, as an Int32;
// none when it does not fit (a value that large cannot be decoded anyway).
EvalResult size_result(std::size_t n) {
  // Compared before the cast, because 2147483648 does not fit an Int32 and would come out
  // negative.
  if (n > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  return Value(static_cast<std::int32_t>(n));
}

}  // namespace

EvalResult eval_type(const Value& operand, const EvalContext& ctx) {
  // A field path is looked up rather than evaluated, so that a missing field
  // is told apart from a Null one.
  if (const std::string* s = operand.as_string(); s && s->starts_with('$') && !s->starts_with("$$")) {
    // Handed to the lookup as working space and declared beside `found`, which may point into it,
    // so it must live until the name has been taken.
    Value scratch;
    const Value* found = ctx.root.find(std::string_view(*s).substr(1), scratch);
    // With a document {a: null}, "$a" gives "null" and "$b" gives "missing".
    return Value(std::string(found ? type_name(*found) : "missing"));
  }
  // Strings starting with "$$" come this way too; if evaluation fails, the result is no value, not
  // "missing".
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  return Value(std::string(type_name(*v)));
}

// Converts Booleans and the two integer kinds only. Null stays Null and a String is returned
// unchanged, while every other kind, Double and DateTime included, gives no value.
EvalResult eval_to_string(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null() || v->is_string()) return v;
  if (const auto* b = v->get_if<bool>()) return Value(std::string(*b ? "True" : "False"));
  if (const auto* i = v->get_if<std::int32_t>()) return Value(std::to_string(*i));
  if (const auto* l = v->get_if<std::int64_t>()) return Value(std::to_string(*l));
  return std::nullopt;
}

// Null gives false here instead of passing through as it does in eval_bson_size. An operand that
// fails to evaluate still gives no value, not false.
EvalResult eval_is_number(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  return Value(v->is_number());
}

EvalResult eval_is_array(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v) return std::nullopt;
  return Value(v->is_array());
}

// The size is found by encoding the whole document and counting the bytes, so the cost grows with
// the document. A document that cannot be encoded gives no value.
EvalResult eval_bson_size(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  const Document* doc = v->as_document();
  if (!doc) return std::nullopt;
  std::expected<Bytes, BsonError> bytes = encode_document(*doc);
  if (!bytes) return std::nullopt;
  return size_result(bytes->size());
}

// A String is measured in UTF-8 bytes, not characters, so "é" counts 2. For a Binary only the
// bytes of its content count.
EvalResult eval_binary_size(const Value& operand, const EvalContext& ctx) {
  EvalResult v = eval_expr(operand, ctx);
  if (!v || v->is_null()) return v;
  if (const std::string* s = v->as_string()) return size_result(s->size());
  if (const Binary* b = v->get_if<Binary>()) return size_result(b->bytes.size());
  return std::nullopt;
}

}  // namespace orvandel::core::expr
