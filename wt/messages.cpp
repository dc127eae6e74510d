#include "wt/messages.hpp"

#include <cstdio>

namespace orvandel::wt {
namespace {

thread_local std::vector<std::string>* captured = nullptr;

}  // namespace

void report_message(const char* message) {
  const char* text = message == nullptr ? "" : message;
  if (captured != nullptr) {
    captured->emplace_back(text);
    return;
  }
  // One write per line, so that lines of several threads do not interleave.
  std::string line = std::string(text) + "\n";
  (void)std::fputs(line.c_str(), stderr);
  (void)std::fflush(stderr);
}

MessageCapture::MessageCapture() { captured = &messages_; }

MessageCapture::~MessageCapture() { captured = nullptr; }

}  // namespace orvandel::wt
