// Fault injection for the drops, renames and index builds: a hook that a
// test sets to learn of each step one has made durable (a drop's or
// rename's commit, each batch of moved or removed rows, its end; each batch
// of an index build's entries), so that it can stop the process right there
// and check what a crash at that point leaves behind, or fill the disk
// there.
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
