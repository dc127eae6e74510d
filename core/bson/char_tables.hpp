// Character classes that debug_quote needs, as sorted inclusive code point
// ranges (generated into char_tables.cpp by gen_char_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvandel::core::detail {

struct CodePointRange {
  std::uint32_t lo;
  std::uint32_t hi;
};

// Characters that extend the grapheme before them (combining marks and the
// like): escaped so that a quoted string never glues them to its quote.
extern const CodePointRange kGraphemeExtend[];
extern const std::size_t kGraphemeExtend_size;
// Controls, format characters, separators other than the space, surrogates,
// private-use and unassigned code points.
extern const CodePointRange kNotPrintable[];
extern const std::size_t kNotPrintable_size;

bool in_ranges(const CodePointRange* ranges, std::size_t size, std::uint32_t cp);

}  // namespace orvandel::core::detail
