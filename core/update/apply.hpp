// Applying an update document to one document: a replacement, or operator
// entries applied in order to a working copy, under the rule that `_id` never
// changes.
//
// Contract: pure functions; the given document and the update are never
// changed (work happens on copies). Thread-safe; a DocumentUpdateFn may be
// invoked any number of times and no call influences another.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <variant>

#include "core/bson/value.hpp"
#include "core/outcome.hpp"
#include "core/update/positional.hpp"

namespace orvandel::core {

enum class UpdateKind : std::uint8_t {
  Empty,        // no fields
  Operators,    // every name non-empty and beginning with "$"
  Mixed,        // some names are operators, others not: never supported
  Replacement,  // no name is an operator (empty names count as plain)
};

UpdateKind classify_update(const Document& update);

// The update would change `_id`: an error of the request, shown to the
// client with kImmutableIdMessage.
struct ImmutableField {};

// Why an update gave no document: an error of the request, or a construct
// not handled natively.
using UpdateError = std::variant<ImmutableField, Unsupported>;

inline constexpr std::string_view kImmutableIdMessage =
    "Performing an update on the path '_id' would modify the immutable field '_id'";

// The update of one document, or unsupported. `inserting` is true
// for the seed of an upsert ("$setOnInsert" runs only then). A result whose
// `_id` differs from the document's, or that would nest deeper than
// kMaxNestingDepth, is unsupported.
Outcome<Document> apply_update(const Document& document, const Document& update, bool inserting,
                               const PositionalMatches& matches);

// The `_id` guard run before anything is applied: true (ImmutableField) when
// the update would touch the `_id` of a document that has one.
bool update_touches_id(const Document& document, const Document& update);

// Built once per update call and invoked for every matched document and for
// an upsert's seed. Holds references to the caller's update (after its
// "$currentDate" folding) and filter (for the positional "$"), which must
// outlive it. No array filters are ever declared.
class DocumentUpdateFn {
 public:
  DocumentUpdateFn(const Document& update, const Document& filter)
      : update_(update), filter_(filter) {}

  std::expected<Document, UpdateError> operator()(const Document& document,
                                                  bool inserting) const;

 private:
  const Document& update_;
  const Document& filter_;
};

}  // namespace orvandel::core
