/*
 * Looks an operator's name up in a fixed table and runs the handler found there on the operand's
 * entries in their stored order, stopping at the first one that is refused. A name outside the
 * table, or an operand that is not a document, is refused before the working copy is touched.
 * Entries share that one copy, so a later entry sees what an earlier one wrote.
 */
#include "core/update/operators.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "core/paths.hpp"
#include "core/update/operator_frame.hpp"

namespace orvandel::core {

namespace update_frame {

bool write_path(Document& working, std::string_view path, Value value) {
  return set_dotted_path(working, path, std::move(value)) == SetPathOutcome::Done;
}

}  // namespace update_frame

namespace {

using update_frame::EntryHandler;

struct OperatorEntry {
  std::string_view name;
  EntryHandler handler;
};

// "$setOnInsert" reaches here only when the document is being inserted, and
// then it is exactly "$set".
constexpr std::array<OperatorEntry, 14> kOperators{{
    {"$set", update_frame::set_entry},
    {"$setOnInsert", update_frame::set_entry},
    {"$unset", update_frame::unset_entry},
    {"$inc", update_frame::inc_entry},
    {"$mul", update_frame::mul_entry},
    {"$min", update_frame::min_entry},
    {"$max", update_frame::max_entry},
    {"$rename", update_frame::rename_entry},
    {"$bit", update_frame::bit_entry},
    {"$push", update_frame::push_entry},
    {"$addToSet", update_frame::add_to_set_entry},
    {"$pop", update_frame::pop_entry},
    {"$pull", update_frame::pull_entry},
    {"$pullAll", update_frame::pull_all_entry},
}};

// Paths longer than any document may nest are refused before they are
// walked.
bool path_too_long(std::string_view path) {
  // A path with n dots has n + 1 segments, so kMaxNestingDepth - 1 dots still pass, while
  // kMaxNestingDepth dots already mean one segment too many.
  return std::count(path.begin(), path.end(), '.') >= kMaxNestingDepth;
}

}  // namespace

Outcome<void> apply_operator(Document& working, std::string_view name, const Value& operand,
                             const PositionalMatches& matches) {
  const Document* entries = operand.as_document();
  if (entries == nullptr) return unsupported;
  const auto op = std::find_if(kOperators.begin(), kOperators.end(),
                               [&](const OperatorEntry& e) { return e.name == name; });
  if (op == kOperators.end()) return unsupported;
  for (const Field& entry : *entries) {
    if (path_too_long(entry.name)) return unsupported;
    // The argument of "$rename" is a path as well and needs the same limit as the entry's name. An
    // argument that is not a string passes this test and is left to the handler.
    if (const auto* target = entry.value.as_string(); target != nullptr && name == "$rename") {
      if (path_too_long(*target)) return unsupported;
    }
    if (const Outcome<void> r = op->handler(working, entry, matches); !r) return r;
  }
  return {};
}

}  // namespace orvandel::core
