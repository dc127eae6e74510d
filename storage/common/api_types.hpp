// The values the storage's public operations (api.hpp) take and return,
// apart from the error type (errors.hpp), documents (core/bson/value.hpp)
// and the document list (document_list.hpp). Plain values: no operation is
// declared here, so that the inside of the storage can use them without
// seeing the public operations.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/bson/value.hpp"

namespace orvandel::storage {

// The handle's state; only storage.hpp, which the operations' files see,
// defines it.
class Storage;

// Runs the close sequence of the handle (api.hpp) and releases it.
struct StorageCloser {
  void operator()(Storage* storage) const;
};

// An open handle; releasing it closes the home.
using StorageHandle = std::unique_ptr<Storage, StorageCloser>;

// The connection configuration used when the caller gives none. Its
// statistics let the handle watch the cache (common/cache_pressure.hpp).
inline constexpr std::string_view kDefaultWtConfig =
    "create,session_max=1000,cache_size=256M,eviction=(threads_min=4,threads_max=4),"
    "log=(enabled=true,file_max=128MB,prealloc=false),"
    "transaction_sync=(enabled=false,method=fsync),statistics=(fast)";

// What the caller hands to open_storage; an absent setting is taken from the
// environment (settings.hpp).
struct StorageOptions {
  std::optional<std::uint64_t> checkpoint_seconds;
  std::optional<std::string> config;
  std::optional<bool> durable;
  std::optional<bool> oplog_async;
  std::optional<bool> oplog_nonlogged;
  std::optional<bool> data_nonlogged;
};

// The caller's hint of a find: an index name or a key pattern.
using HintSpec = std::variant<std::string, core::Document>;

// How a filter would be answered: a collection scan, or a scan of one index.
struct QueryPlan {
  bool collscan = true;
  std::string index_name;     // "_id_" for the implicit _id index
  core::Document key_pattern;  // {_id: 1} for the _id index
  std::string direction = "forward";
};

// (true, none) for a rename that happened; (false, message) for one refused.
using RenameOutcome = std::pair<bool, std::optional<std::string>>;

// The outcome of a batch insert.
struct InsertResult {
  std::uint64_t inserted = 0;
  std::vector<core::Document> errors;  // write-error documents, in input order
};

// The outcome of an update of matching documents.
struct UpdateResult {
  std::uint64_t matched = 0;
  std::uint64_t modified = 0;
  std::optional<core::Value> upserted_id;
};

// A cluster time: seconds and an increment within them.
struct ClusterTime {
  std::uint32_t secs = 0;
  std::uint32_t inc = 0;
  bool operator==(const ClusterTime&) const = default;
  auto operator<=>(const ClusterTime&) const = default;
};

// (sequence number, entry bytes), in increasing order, one per number.
using OplogRead = std::vector<std::pair<std::int64_t, core::Bytes>>;

}  // namespace orvandel::storage
