// Aggregation expression evaluation: the core that every operator family
// builds on.
//
// An expression is the BSON value exactly as the filter holds it; there is no
// parse phase, it is walked afresh for each document. `eval_expr` answers a
// new value the caller owns, or no value when the expression cannot be
// evaluated natively (an unknown operator or system variable, operands of the
// wrong count or kind, an overflow, ...). No value carries no reason and is
// not an error: the matcher answers Unsupported for it and the host evaluates
// the request itself. Evaluation reads the context and changes nothing.
//
// Recursion follows the nesting of the expression, which the decoder bounds
// by kMaxNestingDepth.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// A document under test that is still encoded (raw_matcher.hpp holds one):
// a path read decodes only the value it reaches, and the whole document is
// decoded only for the expressions that want all of it.
class EncodedRoot {
 public:
  // The value at the dotted path by get_path's rules (paths.hpp), decoded,
  // or none when there is none.
  virtual std::optional<Value> value_at(std::string_view path) const = 0;
  // The whole document, decoded once.
  virtual const Document& whole() const = 0;

 protected:
  ~EncodedRoot() = default;
};

// The document under test, decoded or encoded; a light handle that the
// caller's document or EncodedRoot outlives.
class ExprRoot {
 public:
  // Implicit, so that a context is written {document, variables} either way.
  ExprRoot(const Document& document) : document_(&document) {}
  ExprRoot(const EncodedRoot& encoded) : encoded_(&encoded) {}

  // The value at the dotted path (get_path's rules), copied, or none.
  std::optional<Value> value_at(std::string_view path) const;
  // The same in place, or null; a decoded value lives in `scratch`, which
  // must outlive the pointer's use.
  const Value* find(std::string_view path, Value& scratch) const;
  const Document& whole() const;

 private:
  const Document* document_ = nullptr;
  const EncodedRoot* encoded_ = nullptr;
};

// What every evaluation step reads. The root's document and the variables
// are owned by the caller and stay unchanged while the context is in use.
struct EvalContext {
  // The document under test: the target of "$field" paths, $$ROOT and
  // $$CURRENT.
  ExprRoot root;
  // Variable name -> value, consulted before the system variables.
  const Document& vars;
};

// The value of `expression` against `ctx`, or no value.
//  - "$$name" or "$$name.path": a variable (user variables hide the system
//    ones ROOT, CURRENT, KEEP, PRUNE, DESCEND); a path reads into a Document
//    value and gives Null when it finds nothing or the value is no Document.
//  - "$path": the field at the dotted path of the root (get_path: arrays are
//    entered only by position), or Null.
//  - an Array: each element evaluated; a Document of exactly one field whose
//    name begins with '$': an operator call (dispatch_operator); any other
//    Document: each value evaluated under the same names.
//  - anything else, other strings included: itself.
std::optional<Value> eval_expr(const Value& expression, const EvalContext& ctx);

// The value of an expression that needs no evaluation, read in place: the
// expression itself when it is neither a string beginning with '$', an
// array nor a document (it then evaluates to itself); null otherwise.
const Value* constant_expression(const Value& expression);

// The argument list of an operator whose operand is a list: an Array operand
// gives its elements evaluated in order (stopping at the first without a
// value, which makes the whole list no value); any other operand is a list of
// one, the operand evaluated as a whole.
std::optional<std::vector<Value>> eval_args(const Value& operand, const EvalContext& ctx);

// Truthiness for $expr, $and, $or, $not, $cond and their kin: a Double is
// true when not equal to zero (NaN is true), Int32/Int64 when not zero, a
// Boolean is itself, Null is false, every other value is true (empty strings,
// arrays and documents included). A Decimal128 has no answer: whether its
// zero is false cannot be settled natively, so every caller gives no value
// (and $expr answers unsupported) rather than guess.
std::optional<bool> is_truthy(const Value& value);

}  // namespace orvandel::core
