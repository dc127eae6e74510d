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
Outcome<void> for_each_target(Document& working, std::string_view path,
                              const PositionalMatches& matches, Fn&& fn) {
  const auto targets = expand_positional_path(working, path, matches);
  if (!targets) return unsupported;
  for (const std::string& target : *targets) {
    if (!fn(target)) return unsupported;
  }
  return {};
}

// One operand entry (path: argument) of one operator.
using EntryFn = Outcome<void>(Document& working, const Field& entry,
                              const PositionalMatches& matches);
using EntryHandler = EntryFn*;

// Field operators (field_ops.cpp).
EntryFn set_entry, unset_entry, inc_entry, mul_entry, min_entry, max_entry, rename_entry,
    bit_entry;

// Array operators (array_ops.cpp).
EntryFn push_entry, add_to_set_entry, pop_entry, pull_entry, pull_all_entry;

}  // namespace orvandel::core::update_frame
