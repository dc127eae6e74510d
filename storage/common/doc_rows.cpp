/*
 * Maps a collection to its shard table, packs and unpacks the values stored there, and converts
 * documents to and from BSON. frame_doc_value and unframe_doc_value are inverses and have to
 * change together, as do the hash and the tables already filled by it. Failures come back as
 * StorageError values; only highest_record_id touches a session.
 */
#include "storage/common/doc_rows.hpp"

#include <cstring>

#include "core/bson/codec.hpp"
#include "storage/common/table_access.hpp"
#include "storage/common/tables.hpp"
#include "wt/cursor.hpp"

namespace orvandel::storage {

int doc_shard(std::string_view db, std::string_view coll) {
  constexpr std::uint64_t kOffsetBasis = 0xcbf29ce484222325ULL;
  constexpr std::uint64_t kPrime = 0x100000001b3ULL;
  std::uint64_t hash = kOffsetBasis;
  auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= kPrime;
  };
  for (char c : db) mix(static_cast<unsigned char>(c));
  // The zero byte marks where the database name ends. Without it ("ab", "c") and ("a", "bc") would
  // feed the same bytes to the hash and share a shard.
  mix(0);
  for (char c : coll) mix(static_cast<unsigned char>(c));
  // The mask yields 0 to 15, so it has to agree with kDocShardCount.
  return static_cast<int>(hash & 15);
}

std::string doc_shard_table_name(int shard) {
  return "table:orvandel_documents_sh" + std::to_string(shard);
}

std::string doc_table_uri(std::string_view db, std::string_view coll) {
  return doc_shard_table_name(doc_shard(db, coll));
}

std::string doc_table_config(bool data_nonlogged) {
  std::string config = "key_format=SSq,value_format=u";
  if (data_nonlogged) config += kNonLoggedSuffix;
  return config;
}

core::Bytes frame_doc_value(std::string_view id_key, std::string_view doc) {
  auto length = static_cast<std::uint32_t>(id_key.size());
  core::Bytes value;
  value.reserve(4 + id_key.size() + doc.size());
  // Lowest byte first whatever the machine's byte order: an id_key of 300 bytes gives 2C 01 00 00.
  for (int i = 0; i < 4; ++i) value.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
  value.append(id_key);
  value.append(doc);
  return value;
}

Result<std::pair<std::string_view, std::string_view>> unframe_doc_value(std::string_view value) {
  if (value.size() < 4) {
    return std::unexpected(StorageError::internal("doc-table value shorter than 4-byte frame header"));
  }
  std::uint32_t length = 0;
  for (int i = 0; i < 4; ++i) {
    // The step through unsigned char keeps a byte of 0x80 or more from being sign-extended over
    // the higher bits.
    length |= static_cast<std::uint32_t>(static_cast<unsigned char>(value[i])) << (8 * i);
  }
  // The size check above keeps this subtraction from wrapping. A 10-byte value may claim up to 6
  // bytes of id_key, which leaves an empty document; 7 is refused.
  if (length > value.size() - 4) {
    return std::unexpected(StorageError::internal("doc-table value id_key length exceeds frame"));
  }
  return std::pair{value.substr(4, length), value.substr(4 + length)};
}

Result<core::Document> decode_stored_doc(std::string_view bytes) {
  auto doc = core::decode_document(bytes);
  if (!doc) return std::unexpected(StorageError::bson(doc.error().message));
  return std::move(*doc);
}

Result<core::Bytes> encode_doc_id_first(const core::Document& doc) {
  std::expected<core::Bytes, core::BsonError> bytes;
  // The copy is made only when _id is present but not first; otherwise the document is encoded
  // directly.
  bool reorder = doc.size() > 1 && doc.contains("_id") && doc.at(0).name != "_id";
  if (reorder) {
    core::Document copy;
    copy.append("_id", *doc.get("_id"));
    for (const auto& field : doc) {
      if (field.name != "_id") copy.append(field.name, field.value);
    }
    bytes = core::encode_document(copy);
  } else {
    bytes = core::encode_document(doc);
  }
  if (!bytes) return std::unexpected(StorageError::bson(bytes.error().message));
  return std::move(*bytes);
}

Result<core::Bytes> encode_id_doc(const core::Value& id) {
  core::Document doc;
  doc.append("_id", id);
  return encode_doc_id_first(doc);
}

// Reads every row of every existing shard table, so its cost grows with the number of stored
// documents.
Result<RecordId> highest_record_id(wt::WtSession& session) {
  RecordId highest = 0;
  for (int shard = 0; shard < kDocShardCount; ++shard) {
    auto cursor = ORV_TRY(open_cursor_if_exists(session, doc_shard_table_name(shard)));
    if (!cursor) continue;
    // Keys are ordered by (db, coll, RecordId), so every row must be seen.
    ORV_TRY(for_each_row(*cursor, [&](wt::WtCursor& c) -> Result<bool> {
      auto key = ORV_TRY(c.get_key_ssq());
      highest = std::max(highest, std::get<2>(key));
      return true;
    }));
  }
  return highest;
}

}  // namespace orvandel::storage
