// The frame every update operator shares (internal to core/update): the
// per-entry handlers that apply_operator dispatches to, the expansion of an
// entry's path into concrete paths, and the checked write.
#pragma once

#include <string>
#include <string_view>

#include "core/bson/value.hpp"
#include "core/update/operators.hpp"
#include "core/update/positional.hpp"

namespace orvandel::core::update_frame {

// Writes a value at a concrete path. False when nothing was written: the
// write was refused, or skipped because the way is blocked. Reporting a skip
// as a success would claim a change that did not happen.
[[nodiscard]] bool write_path(Document& working, std::string_view path, Value value);

// Runs `fn(concrete_path) -> bool` for every concrete path of `path`, in
// order; the first false, or a failed expansion, is unsupported.
template <class Fn>
OperatorOutcome for_each_target(Document& working, std::string_view path,
                                const PositionalMatches& matches, Fn&& fn) {
  const auto targets = expand_positional_path(working, path, matches);
  if (!targets) return OperatorOutcome::Unsupported;
  for (const std::string& target : *targets) {
    if (!fn(target)) return OperatorOutcome::Unsupported;
  }
  return OperatorOutcome::Applied;
}

// One operand entry (path: argument) of one operator.
using EntryHandler = OperatorOutcome (*)(Document& working, const Field& entry,
                                         const PositionalMatches& matches);

// Field operators (field_ops.cpp).
OperatorOutcome set_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome unset_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome inc_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome mul_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome min_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome max_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome rename_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome bit_entry(Document& working, const Field& entry, const PositionalMatches& m);

// Array operators (array_ops.cpp).
OperatorOutcome push_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome add_to_set_entry(Document& working, const Field& entry,
                                 const PositionalMatches& m);
OperatorOutcome pop_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome pull_entry(Document& working, const Field& entry, const PositionalMatches& m);
OperatorOutcome pull_all_entry(Document& working, const Field& entry,
                               const PositionalMatches& m);

}  // namespace orvandel::core::update_frame
