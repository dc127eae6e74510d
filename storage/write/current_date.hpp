// The folding of "$currentDate" into "$set", done once per update call so
// that every document of the call, and every retry, gets the same time.
//
// {$currentDate: {a: true, b: {$type: "timestamp"}}, $set: {a: 1, c: 2}}
// becomes {$set: {a: <date>, c: 2, b: <timestamp>}}: "$currentDate" and
// "$set" leave their places, "$set" returns at the end holding its own fields
// with the folded ones set in place or appended. true/false and
// {$type: "date"} give the date-time of `now_millis`; {$type: "timestamp"}
// the timestamp (seconds of it, increment 0). Anything else, a
// "$currentDate" that is not a document or a "$set" that is not one is
// QueryUnsupported. Without "$currentDate" the update comes back unchanged.
// Pure.
#pragma once

#include <cstdint>

#include "core/bson/value.hpp"
#include "storage/common/errors.hpp"

namespace orvandel::storage {

Result<core::Document> fold_current_date(const core::Document& update, std::int64_t now_millis);

// The wall clock in milliseconds since the Unix epoch, 0 before it.
std::int64_t wall_clock_millis();

}  // namespace orvandel::storage
