// Shared pieces of the update engine's tests: running an update as the
// write path does, and describing its outcome in one comparable string.
#pragma once

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/bson/text.hpp"
#include "core/bson/value.hpp"
#include "core/update/apply.hpp"
#include "notation.hpp"

namespace orvandel::core::test {

// "unsupported", "immutable", or the Debug text of the new document.
inline std::string outcome_text(const std::expected<Document, UpdateError>& r) {
  if (!r) return std::holds_alternative<ImmutableField>(r.error()) ? "immutable" : "unsupported";
  return debug_text(*r);
}

// The expected outcome written in the tests' notation, in the same form.
inline std::string expected_text(std::string_view expect) {
  if (expect == "unsupported" || expect == "immutable") return std::string(expect);
  return debug_text(doc(expect));
}

inline std::expected<Document, UpdateError> run_update(std::string_view document,
                                                       std::string_view update,
                                                       std::string_view filter = "{}",
                                                       bool inserting = false) {
  const Document u = doc(update);
  const Document f = doc(filter);
  return DocumentUpdateFn(u, f)(doc(document), inserting);
}

// One row of the update tables: an update applied to a document (as a
// stored document, or as an upsert's seed when `inserting`), and the
// document expected, "unsupported" or "immutable". The test body is in
// apply_test.cpp; each operator family instantiates its own rows.
struct UpdateCase {
  const char* document;
  const char* update;
  const char* expect;
  bool inserting = false;
};

inline std::ostream& operator<<(std::ostream& os, const UpdateCase& c) {
  return os << c.update << " on " << c.document << (c.inserting ? " (inserting)" : "");
}

class UpdateCases : public ::testing::TestWithParam<UpdateCase> {};

}  // namespace orvandel::core::test
