/*
 * Tests the values at a path against a pattern that is compiled on demand. match_regex_values asks
 * QueryRegexes::get for the compiled form; get looks by address, then by contents, and compiles
 * only when both miss. Entries are only ever appended, so an index stored in by_address_ keeps its
 * meaning.
 */
#include "core/query/regex_match.hpp"

namespace orvandel::core {
namespace {

bool same_options(const std::optional<Value>& kept, const Value* options) {
  // Absent options equal only absent options: a null pointer and an empty String lead to two
  // separate entries.
  if (!kept || options == nullptr) return !kept && options == nullptr;
  return identical(*kept, *options);
}

}  // namespace

bool QueryRegexes::holds(const Entry& entry, const Value& pattern, const Value* options) const {
  return identical(entry.pattern, pattern) && same_options(entry.options, options);
}

const CompiledRegex* QueryRegexes::get(const Value& pattern, const Value* options) {
  const auto address = std::pair(&pattern, options);
  std::size_t index = entries_.size();
  // The same address may hold other contents by now, so a hit counts only if holds agrees.
  // Otherwise the walk below runs and the address is pointed at the right entry.
  if (auto it = by_address_.find(address); it != by_address_.end() &&
                                           holds(entries_[it->second], pattern, options)) {
    index = it->second;
  } else {
    // Compilation depends on the contents alone, so equal contents share it.
    for (std::size_t i = 0; i < entries_.size() && index == entries_.size(); ++i) {
      if (holds(entries_[i], pattern, options)) index = i;
    }
    if (index == entries_.size()) {
      entries_.push_back(Entry{pattern, options ? std::optional<Value>(*options) : std::nullopt,
                               compile_regex(pattern, options)});
    }
    by_address_[address] = index;
  }
  const Entry& entry = entries_[index];
  return entry.compiled ? &*entry.compiled : nullptr;
}

Outcome<bool> match_regex_values(const PathValues& path_values, const Value& pattern,
                                 const Value* options, QueryRegexes& regexes) {
  const CompiledRegex* re = regexes.get(pattern, options);
  if (!re) return unsupported;

  // A String is searched; an engine that gives up answers unsupported.
  return first_decisive(path_values, [re](const Value& v) -> Outcome<bool> {
    const std::string* text = v.as_string();
    if (!text) return false;
    const std::expected<bool, RegexError> found = regex_test(*re, *text);
    if (!found) return unsupported;
    return *found;
  });
}

}  // namespace orvandel::core
