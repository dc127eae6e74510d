// Profiler settings: per database a level, a slow-operation threshold and a
// sample rate, kept for the Python server's profiler (the storage profiles
// nothing itself), and the database's capped "system.profile" collection.
//
// Rows of table:orvandel_profile_settings: key the database name, value the
// BSON document {level: int32, slowms: int32, sampleRate: double} in that
// order. Reading tolerates any stored document: a field that is missing or
// of another type reads as its default (level 0, slowms 100, sampleRate 1.0;
// a 32- or 64-bit integer sampleRate is converted to a double); a value that
// is not a document at all is a Bson error.
//
// set_profile validates before it writes and holds the DDL mutex only around
// its single row write (no transaction, no oplog entry); get_profile takes no
// lock. ensure_profile_collection takes no lock of its own: the creation and
// the option merge each lock for themselves (catalog.hpp).
//
// The handle operations described here are declared in api.hpp.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvandel::storage {

inline constexpr std::string_view kProfileCollectionName = "system.profile";

inline constexpr std::int32_t kDefaultProfileLevel = 0;
inline constexpr std::int32_t kDefaultProfileSlowMs = 100;
inline constexpr double kDefaultProfileSampleRate = 1.0;

}  // namespace orvandel::storage
