// StorageError: the one error type of every storage operation. Each operation
// returns Result<T> (its value or a StorageError); nothing is thrown through
// the storage (only an InternalFailure, base/invariant.hpp, for a bug).
//
// Two renderings leave the storage: display() is the message of the Python
// exception raised for the error; debug() is what diagnostic lines on
// standard error print.
//
// WiredTiger failures: from_wt is the conversion at every call site
// (WT_ROLLBACK becomes WriteConflict, every other code Wt, unchanged);
// from_commit is for the commits of the writes that retry on conflicts, where
// a failed commit with code 22 is a write conflict too. An error passed up
// unchanged goes through ORV_TRY (at the end), which converts by from_wt.
//
// Values are immutable once made and cheap to copy (DuplicateKey's payload is
// shared, not copied).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/bson/value.hpp"
#include "wt/error.hpp"

namespace orvandel::core {
struct BsonError;
}

namespace orvandel::storage {

// In declaration order.
enum class StorageErrorKind : std::uint8_t {
  Wt,
  Bson,
  UnsupportedId,
  UnsupportedValue,
  DuplicateId,
  DuplicateKey,
  CreateIndexUnsupported,
  IndexOptionsConflict,
  IndexKeySpecsConflict,
  QueryUnsupported,
  BadHint,
  ChangeStreamFatal,
  Internal,
  WriteConflict,
  DocumentTooLarge,
  DocumentValidationFailure,
  ImmutableField,
  TransactionTooLarge,
  DiskFull,
  OpenedBeforeFork,
};

// The largest document the storage accepts, in bytes.
inline constexpr std::uint64_t kMaxDocumentSize = 16777216;

// A unique-index violation.
struct UniqueConflict {
  std::string index;           // the violated unique index's name
  core::Document key_pattern;  // its key pattern
  core::Document key_value;    // the key values that collided
};

class StorageError {
 public:
  using Kind = StorageErrorKind;

  static StorageError bson(std::string message);
  static StorageError unsupported_id();
  static StorageError unsupported_value();
  static StorageError duplicate_id();
  static StorageError duplicate_key(UniqueConflict conflict);
  static StorageError create_index_unsupported(std::string message);
  static StorageError index_options_conflict(std::string message);
  static StorageError index_key_specs_conflict(std::string message);
  static StorageError query_unsupported();
  static StorageError bad_hint(std::string message);
  static StorageError change_stream_fatal(std::string message);
  static StorageError internal(std::string message);
  static StorageError write_conflict();
  static StorageError document_too_large(std::uint64_t size);
  static StorageError document_validation_failure();
  static StorageError immutable_field();
  // A write that WiredTiger rolled back because the cache could not hold it
  // (never retried: the same write would fill the cache again).
  static StorageError transaction_too_large();
  // The file system holding the home has too little room left for writes
  // (disk_space.hpp); the message says how much.
  static StorageError disk_full(std::string message);
  // A handle, or the home of one, that this process inherited through fork
  // from process `opener`, which alone may use it; the message says how to
  // start workers instead.
  static StorageError opened_before_fork(std::string_view home, std::int64_t opener);

  // -31800 (WT_ROLLBACK) is WriteConflict, without WiredTiger's message;
  // every other code is Wt carrying the error unchanged.
  static StorageError from_wt(wt::WtError error);
  // As from_wt, and code 22 is WriteConflict too. Only for the commit of a
  // write that retries on conflicts.
  static StorageError from_commit(wt::WtError error);
  // Bson with the BSON library's message.
  static StorageError from_bson(const core::BsonError& error);

  Kind kind() const { return kind_; }
  bool is(Kind kind) const { return kind_ == kind; }

  // The payloads; null when the variant carries another (or none).
  const wt::WtError* wt_error() const;
  const std::string* text() const;  // Bson and the variants whose payload is a text
  const UniqueConflict* unique_conflict() const;
  std::optional<std::uint64_t> document_size() const;

  std::string display() const;
  // The variant's name, then its payload's Debug form in parentheses:
  // Internal("..."), Wt(WtError { code: .., message: ".." }), WriteConflict.
  std::string debug() const;

 private:
  using Payload = std::variant<std::monostate, wt::WtError, std::string,
                               std::shared_ptr<const UniqueConflict>, std::uint64_t>;

  // Wt, whatever the code: the conversions above decide when that is right.
  static StorageError wt(wt::WtError error);

  StorageError(Kind kind, Payload payload) : kind_(kind), payload_(std::move(payload)) {}

  Kind kind_;
  Payload payload_;
};

template <class T>
using Result = std::expected<T, StorageError>;

// The error ORV_TRY passes up: a StorageError as it is, a WtError by from_wt.
inline StorageError error_to_pass_up(StorageError error) { return error; }
inline StorageError error_to_pass_up(wt::WtError error) {
  return StorageError::from_wt(std::move(error));
}

}  // namespace orvandel::storage

// ORV_TRY(expr): the value of `expr` (a Result<T> or a wt::WtResult<T>), or
// a return of its error from the enclosing function, which must return a
// Result (a lambda's body is its own enclosing function). A WtError is
// converted by from_wt, as at every call site; a StorageError passes as it
// is. The value is moved out, never copied: `auto cursor =
// ORV_TRY(session.open_cursor(uri));` holds the cursor itself, and a named
// result given to it is moved from. For a void result it is a statement.
//
// A macro because C++ has no operator that returns from the caller on an
// error; it is a GCC/Clang statement expression (`({ ... })`, accepted
// without -pedantic). Only for errors passed up unchanged: code that looks at
// the error (not found, a conflict to retry, cleanup first) tests the result
// itself.
#define ORV_TRY(...)                                                                     \
  ({                                                                                     \
    auto&& orv_try_result_ = (__VA_ARGS__);                                              \
    if (!orv_try_result_) {                                                              \
      return std::unexpected(                                                            \
          ::orvandel::storage::error_to_pass_up(std::move(orv_try_result_).error()));    \
    }                                                                                    \
    *std::move(orv_try_result_);                                                         \
  })
