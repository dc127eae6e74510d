#include "wt/messages.hpp"

#include <wiredtiger.h>

#include <cstdio>

namespace orvandel::wt {
namespace {

thread_local std::vector<std::string>* captured = nullptr;

int on_error(WT_EVENT_HANDLER*, WT_SESSION*, int, const char* message) {
  const char* text = message == nullptr ? "" : message;
  if (captured != nullptr) {
    captured->emplace_back(text);
    return 0;
  }
  // One write per line, so that lines of several threads do not interleave.
  std::string line = std::string(text) + "\n";
  (void)std::fputs(line.c_str(), stderr);
  (void)std::fflush(stderr);
  return 0;
}

WT_EVENT_HANDLER handler{on_error, nullptr, nullptr, nullptr};

}  // namespace

__wt_event_handler* event_handler() { return &handler; }

MessageCapture::MessageCapture() { captured = &messages_; }

MessageCapture::~MessageCapture() { captured = nullptr; }

}  // namespace orvandel::wt
