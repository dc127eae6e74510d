// Environment switches and numeric settings, read the one way everywhere.
//
// Two kinds of switch exist and the difference matters to operators:
//  - "is one": on only when the value is exactly "1" (a value that is not
//    UTF-8 counts as unset);
//  - "present": on whenever the variable is set, whatever it holds, the
//    empty value and bytes that are not UTF-8 included.
// Numeric settings are parsed strictly: an optional sign ("-" only for signed
// targets), ASCII digits only, no spaces, no overflow. A value that is not
// UTF-8 counts as unset. Callers decide what an unset or unreadable value
// means (usually a default).
//
// Pure apart from reading the process environment; safe from any thread as
// long as nothing modifies the environment concurrently.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvandel::storage {

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// True when the variable holds exactly "1".
bool env_is_one(const char* name);

// True when the variable is set at all.
bool env_present(const char* name);

// Strict decimal parsing (see the file comment); nullopt on any failure.
std::optional<std::int64_t> parse_env_i64(std::string_view text);
std::optional<std::uint64_t> parse_env_u64(std::string_view text);

// The variable parsed as above; nullopt when unset, not UTF-8 or unreadable.
std::optional<std::int64_t> env_i64(const char* name);
std::optional<std::uint64_t> env_u64(const char* name);

}  // namespace orvandel::storage
