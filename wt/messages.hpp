// WiredTiger's error messages.
//
// Every connection hands them to one handler (event_handler) that writes
// each as one line on standard error, as WiredTiger's own default does,
// except while the calling thread holds a MessageCapture: then the messages
// are kept for the holder and not printed. WiredTiger raises a message on
// the thread whose call failed, so a capture sees only its own thread's
// messages, and other threads print theirs as usual.
#pragma once

#include <string>
#include <vector>

struct __wt_event_handler;

namespace orvandel::wt {

// The handler given to wiredtiger_open; lives for the whole process.
__wt_event_handler* event_handler();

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
