/*
 * Reports steps to a hook held in one atomic pointer, loaded once so the pointer tested is the
 * pointer called.
 */
#include "storage/ddl/steps.hpp"

#include <atomic>

namespace orvandel::storage {
namespace {

std::atomic<DdlStepHook> step_hook{nullptr};

}  // namespace

void set_ddl_step_hook(DdlStepHook hook) { step_hook.store(hook); }

void ddl_step(std::string_view step) {
  if (DdlStepHook hook = step_hook.load()) hook(step);
}

}  // namespace orvandel::storage
