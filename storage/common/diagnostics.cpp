#include "storage/common/diagnostics.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace orvandel::storage {

void report_diagnostic(std::string_view text) {
  std::string line;
  line.reserve(kDiagnosticPrefix.size() + text.size() + 1);
  line.append(kDiagnosticPrefix).append(text).push_back('\n');
  const char* data = line.data();
  std::size_t left = line.size();
  // One write normally takes the whole line; the loop only covers a write
  // cut short by a signal or a full pipe.
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace orvandel::storage
