/*
 * Builds storage errors and renders them as text. Each factory pairs a kind with the payload that
 * kind needs: a WiredTiger error, a message, a shared unique conflict, a document size, or
 * nothing. The accessors look only at the payload and answer null or nullopt when it holds
 * something else. display() chooses by kind and trusts that pairing, while debug() chooses by
 * payload, so a new kind needs its factory, its name and its display case kept in step.
 */
#include "storage/common/errors.hpp"

#include <array>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"

namespace orvandel::storage {
namespace {

// Indexed by the numeric value of the kind, so the order has to follow the enum's. A kind inserted
// in the middle without its name here would shift the names after it, and debug() would print the
// wrong one.
constexpr std::array<const char*, 20> kNames = {
    "Wt",
    "Bson",
    "UnsupportedId",
    "UnsupportedValue",
    "DuplicateId",
    "DuplicateKey",
    "CreateIndexUnsupported",
    "IndexOptionsConflict",
    "IndexKeySpecsConflict",
    "QueryUnsupported",
    "BadHint",
    "ChangeStreamFatal",
    "Internal",
    "WriteConflict",
    "DocumentTooLarge",
    "DocumentValidationFailure",
    "ImmutableField",
    "TransactionTooLarge",
    "DiskFull",
    "OpenedBeforeFork",
};

const char* name_of(StorageErrorKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

}  // namespace

StorageError StorageError::wt(wt::WtError error) { return {Kind::Wt, std::move(error)}; }
StorageError StorageError::bson(std::string message) { return {Kind::Bson, std::move(message)}; }
StorageError StorageError::unsupported_id() { return {Kind::UnsupportedId, {}}; }
StorageError StorageError::unsupported_value() { return {Kind::UnsupportedValue, {}}; }
StorageError StorageError::duplicate_id() { return {Kind::DuplicateId, {}}; }
// The conflict sits behind a shared pointer to const, so copies of the error share one unchanging
// conflict instead of duplicating its index name and key data.
StorageError StorageError::duplicate_key(UniqueConflict conflict) {
  return {Kind::DuplicateKey, std::make_shared<const UniqueConflict>(std::move(conflict))};
}
StorageError StorageError::create_index_unsupported(std::string message) {
  return {Kind::CreateIndexUnsupported, std::move(message)};
}
StorageError StorageError::index_options_conflict(std::string message) {
  return {Kind::IndexOptionsConflict, std::move(message)};
}
StorageError StorageError::index_key_specs_conflict(std::string message) {
  return {Kind::IndexKeySpecsConflict, std::move(message)};
}
StorageError StorageError::query_unsupported() { return {Kind::QueryUnsupported, {}}; }
StorageError StorageError::bad_hint(std::string message) {
  return {Kind::BadHint, std::move(message)};
}
StorageError StorageError::change_stream_fatal(std::string message) {
  return {Kind::ChangeStreamFatal, std::move(message)};
}
StorageError StorageError::internal(std::string message) {
  return {Kind::Internal, std::move(message)};
}
StorageError StorageError::write_conflict() { return {Kind::WriteConflict, {}}; }
StorageError StorageError::document_too_large(std::uint64_t size) {
  return {Kind::DocumentTooLarge, size};
}
StorageError StorageError::document_validation_failure() {
  return {Kind::DocumentValidationFailure, {}};
}
StorageError StorageError::immutable_field() { return {Kind::ImmutableField, {}}; }
StorageError StorageError::transaction_too_large() { return {Kind::TransactionTooLarge, {}}; }
StorageError StorageError::disk_full(std::string message) {
  return {Kind::DiskFull, std::move(message)};
}

StorageError StorageError::opened_before_fork(std::string_view home, std::int64_t opener) {
  return {Kind::OpenedBeforeFork,
          fmt::format("the handle of {} was opened by process {} and cannot be used after a fork; "
                      "a process forked while a handle was open cannot open that home either: "
                      "open handles after forking, or start workers with the spawn or "
                      "forkserver method",
                      home, opener)};
}

// A WiredTiger rollback becomes WriteConflict, which carries no payload, so the original code and
// text are dropped. Other codes keep the whole WiredTiger error.
StorageError StorageError::from_wt(wt::WtError error) {
  if (error.code == wt::kRollback) return write_conflict();
  return wt(std::move(error));
}

// Meant for errors returned by a commit: here an invalid argument also counts as a write conflict,
// whereas from_wt would keep it as a Wt error. The remaining codes go on to from_wt, so a rollback
// becomes a conflict by either route.
StorageError StorageError::from_commit(wt::WtError error) {
  if (error.code == wt::kInvalidArgument) return write_conflict();
  return from_wt(std::move(error));
}

StorageError StorageError::from_bson(const core::BsonError& error) { return bson(error.message); }

// This pointer and the one from text() point into the error's own payload, so they must not
// outlive the error or an assignment to it.
const wt::WtError* StorageError::wt_error() const { return std::get_if<wt::WtError>(&payload_); }

const std::string* StorageError::text() const { return std::get_if<std::string>(&payload_); }

// The pointer stays valid while some copy of this error still owns the shared conflict.
const UniqueConflict* StorageError::unique_conflict() const {
  const auto* conflict = std::get_if<std::shared_ptr<const UniqueConflict>>(&payload_);
  return conflict == nullptr ? nullptr : conflict->get();
}

std::optional<std::uint64_t> StorageError::document_size() const {
  const auto* size = std::get_if<std::uint64_t>(&payload_);
  if (size == nullptr) return std::nullopt;
  return *size;
}

// The cases dereference the accessors unchecked. That holds because the factories store a
// WiredTiger error for Wt, a string for the kinds that use text(), a conflict for DuplicateKey and
// a size for DocumentTooLarge.
std::string StorageError::display() const {
  switch (kind_) {
    case Kind::Wt:
      return wt_error()->display();
    case Kind::Bson:
      return "BSON error: " + *text();
    case Kind::UnsupportedId:
      return "unsupported _id type for sort-key encoding";
    case Kind::UnsupportedValue:
      return "unsupported value type for index sort-key encoding";
    case Kind::DuplicateId:
      return "duplicate _id";
    case Kind::DuplicateKey:
      return "E11000 duplicate key error on index " + unique_conflict()->index;
    // These kinds carry a finished message from their factory, so it is returned without a prefix,
    // unlike Bson above.
    case Kind::CreateIndexUnsupported:
    case Kind::IndexOptionsConflict:
    case Kind::IndexKeySpecsConflict:
    case Kind::BadHint:
    case Kind::ChangeStreamFatal:
    case Kind::Internal:
    case Kind::DiskFull:
    case Kind::OpenedBeforeFork:
      return *text();
    case Kind::QueryUnsupported:
      return "query construct not supported by the Native query engine";
    case Kind::WriteConflict:
      return "WriteConflict error: this operation conflicted with another operation";
    case Kind::DocumentTooLarge:
      return "object to insert too large. size in bytes: " + std::to_string(*document_size()) +
             ", max size: " + std::to_string(kMaxDocumentSize);
    case Kind::DocumentValidationFailure:
      return "Document failed validation";
    case Kind::ImmutableField:
      return "Performing an update on the path '_id' would modify the immutable field '_id'";
    case Kind::TransactionTooLarge:
      return "TransactionTooLarge error: this write did not fit in the WiredTiger cache "
             "(cache_size) and was rolled back";
  }
  // Reached only for a value outside the enumerators, since every named kind returns from the
  // switch. Leaving out a default case lets the compiler warn about a kind that was added without
  // a text.
  return {};
}

// Prints the kind's name with its payload in parentheses, trying each payload type in turn. A
// DocumentTooLarge of 17000000 bytes gives DocumentTooLarge(17000000), and a kind without payload,
// such as DuplicateId, gives its bare name.
std::string StorageError::debug() const {
  const char* name = name_of(kind_);
  if (const auto* error = wt_error()) return fmt::format("{}({})", name, error->debug());
  if (const auto* message = text()) return fmt::format("{}({})", name, debug_quote(*message));
  if (const auto* conflict = unique_conflict()) {
    return fmt::format("{}(UniqueConflict {{ index: {}, key_pattern: {}, key_value: {} }})", name,
                       debug_quote(conflict->index), core::debug_text(conflict->key_pattern),
                       core::debug_text(conflict->key_value));
  }
  if (auto size = document_size()) return fmt::format("{}({})", name, *size);
  return name;
}

}  // namespace orvandel::storage
