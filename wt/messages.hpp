// WiredTiger's error messages.
//
// Every connection's event handler passes them to report_message, which
// writes each as one line on standard error, as WiredTiger's own default
// does, except while the calling thread holds a MessageCapture: then the
// messages are kept for the holder and not printed. WiredTiger raises a message on
// the thread whose call failed, so a capture sees only its own thread's
// messages, and other threads print theirs as usual.
#pragma once

#include <string>
#include <vector>

namespace orvandel::wt {

// Prints one WiredTiger message, or keeps it for the calling thread's capture.
void report_message(const char* message);

// Captures the calling thread's WiredTiger messages for its lifetime.
// Captures do not nest.
class MessageCapture {
 public:
  MessageCapture();
  MessageCapture(const MessageCapture&) = delete;
  MessageCapture& operator=(const MessageCapture&) = delete;
  ~MessageCapture();

  // The messages raised so far, oldest first, as WiredTiger formats them.
  const std::vector<std::string>& messages() const { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace orvandel::wt
