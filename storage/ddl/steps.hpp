// Fault injection for the drops and renames: a hook that a test sets to
// learn of each step a drop or rename has made durable (its commit, each
// batch of moved or removed rows, its end), so that it can stop the process
// right there and check what a crash at that point leaves behind.
//
// The hook is one process-wide pointer, unset in production, where a step
// costs one atomic load. Set it before the operation runs.
#pragma once

#include <string_view>

namespace orvandel::storage {

using DdlStepHook = void (*)(std::string_view step);

void set_ddl_step_hook(DdlStepHook hook);

// Calls the hook with the step's name when one is set.
void ddl_step(std::string_view step);

}  // namespace orvandel::storage
