// Diagnostic lines on standard error. Every line the storage writes begins
// "orvandel-storage: " and goes out in a single write, so that lines of
// concurrent threads (and WiredTiger's own) never interleave inside a line.
// Safe from any thread; never fails (a failed write is dropped).
#pragma once

#include <string_view>

namespace orvandel::storage {

inline constexpr std::string_view kDiagnosticPrefix = "orvandel-storage: ";

// Writes kDiagnosticPrefix, the text and a line end.
void report_diagnostic(std::string_view text);

}  // namespace orvandel::storage
