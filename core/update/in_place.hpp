// Updates carried out on the stored bytes: when every change of an update
// rewrites a top-level value of fixed width that keeps its type, the new
// document is the old one with those values overwritten, and neither needs
// decoding. The result is the one the general route gives (apply_update,
// then encoding, then diff_documents), byte for byte; any document or update
// outside that form is left to the general route.
//
// Contract: pure functions, thread-safe.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::core {

// The outcome for one stored document.
struct InPlacePatch {
  // The new document's bytes, the same length as the old.
  Bytes document;
  // False when the new document equals the old (Document's operator==): the
  // write is then skipped, as the general route skips it.
  bool modified = false;
  // What diff_documents(old, new) answers.
  Document description;
  // The document's `_id`.
  Value id;
};

class InPlaceUpdate {
 public:
  // None unless the update is only "$inc" and "$set" over non-empty
  // documents naming distinct plain top-level fields other than `_id` (no
  // dots, no leading '$', not all digits), every "$inc" operand an Int32,
  // Int64 or Double, and every "$set" value a Double, Int32, Int64, Boolean,
  // DateTime or ObjectId.
  static std::optional<InPlaceUpdate> plan(const Document& update);

  // The top-level fields the update may change.
  const std::vector<std::string>& fields() const { return fields_; }

  // The patch of one stored document, or none when the document is not one
  // the route can take: it must decode exactly to what it encodes (no
  // repeated names, canonical array keys), begin with `_id`, hold no NaN
  // (such a document never equals itself, so every write of it modifies it)
  // nor code with scope, and hold every named field at the top level with
  // the type the new value will have.
  std::optional<InPlacePatch> apply(std::string_view stored) const;

 private:
  struct Change {
    bool increment = false;  // $inc; else $set
    Value operand;
  };

  std::vector<std::string> fields_;
  std::vector<Change> changes_;  // one per field, same order
};

}  // namespace orvandel::core
