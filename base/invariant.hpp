// Internal failures: an invariant of this program that does not hold. Such a
// failure is a bug, not a result of the request, so it is thrown (the one
// exception in the code base) and caught only at the Python boundary, which
// turns it into an error for the caller. Nothing else catches it.
#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvandel {

class InternalFailure : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// Throws InternalFailure with the message and where the failure was found.
[[noreturn]] inline void internal_failure(
    std::string_view what, std::source_location where = std::source_location::current()) {
  throw InternalFailure("internal failure: " + std::string(what) + " (" + where.file_name() +
                        ":" + std::to_string(where.line()) + ")");
}

// Throws InternalFailure when `holds` is false.
inline void check_invariant(bool holds, std::string_view what,
                            std::source_location where = std::source_location::current()) {
  if (!holds) internal_failure(what, where);
}

}  // namespace orvandel
