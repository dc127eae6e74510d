/*
 * Names the calling thread, cutting the name first because pthreads on Linux refuses one that is
 * too long instead of shortening it.
 */
#include "storage/common/thread_name.hpp"

#include <pthread.h>

namespace orvandel::storage {

std::string os_thread_name(std::string_view name) {
  return std::string(name.substr(0, kMaxOsThreadName));
}

void set_current_thread_name(std::string_view name) {
  const std::string cut = os_thread_name(name);
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace orvandel::storage
