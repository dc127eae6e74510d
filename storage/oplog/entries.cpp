#include "storage/oplog/entries.hpp"

#include <cstring>
#include <limits>

#include "core/bson/codec.hpp"
#include "storage/catalog.hpp"

namespace orvandel::storage {
namespace {

constexpr std::size_t kFrameSize = 5;  // the length prefix and the terminating zero

// The encoded document read up to its declared length, or none when the
// bytes are not framed as a document.
std::optional<std::string_view> framed(std::string_view doc) {
  std::optional<std::int32_t> length = core::declared_length(doc);
  if (!length || *length < static_cast<std::int32_t>(kFrameSize) ||
      static_cast<std::size_t>(*length) > doc.size() || doc[*length - 1] != '\0') {
    return std::nullopt;
  }
  return doc.substr(0, static_cast<std::size_t>(*length));
}

// `body` (the elements) framed as a document.
Result<core::Bytes> frame(std::string_view body) {
  std::size_t total = body.size() + kFrameSize;
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(StorageError::bson("document too large"));
  }
  auto length = static_cast<std::uint32_t>(total);
  core::Bytes out;
  out.reserve(total);
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(length >> shift));
  out.append(body);
  out.push_back('\0');
  return out;
}

// The elements of an encoded document (without the frame).
std::string_view elements(std::string_view framed_doc) {
  return framed_doc.substr(4, framed_doc.size() - kFrameSize);
}

// An embedded-document element holding `doc` exactly.
void append_document_element(core::Bytes& body, std::string_view name, std::string_view doc) {
  body.push_back(static_cast<char>(core::BsonType::Document));
  body.append(name);
  body.push_back('\0');
  body.append(doc);
}

// A BSON document checked with the strict reader, as its framed bytes. The
// check builds nothing; only a refused document is decoded again, for the
// reader's message.
Result<std::string_view> checked_document(std::string_view bytes) {
  if (!core::decodes(bytes)) {
    auto decoded = core::decode_document(bytes);
    if (!decoded) return std::unexpected(StorageError::from_bson(decoded.error()));
    return std::unexpected(StorageError::bson("corrupt BSON document"));
  }
  std::optional<std::string_view> doc = framed(bytes);
  if (!doc) return std::unexpected(StorageError::bson("corrupt BSON document"));
  return *doc;
}

}  // namespace

std::string command_ns(std::string_view db) { return std::string(db) + ".$cmd"; }

core::Value uuid_binary(std::string_view bytes) {
  return core::Binary{4, core::Bytes(bytes)};
}

core::Document oplog_entry_doc(std::string_view op, std::string_view ns,
                               const std::optional<core::Bytes>& ui, core::Document o,
                               std::optional<core::Document> o2) {
  core::Document entry;
  entry.append("op", op);
  entry.append("ns", ns);
  if (ui) entry.append("ui", uuid_binary(*ui));
  entry.append("o", std::move(o));
  if (o2) entry.append("o2", std::move(*o2));
  return entry;
}

Result<core::Bytes> build_oplog_entry(std::string_view op, std::string_view ns,
                                      std::optional<std::string_view> ui, std::string_view o,
                                      std::string_view o2) {
  auto o_doc = checked_document(o);
  if (!o_doc) return std::unexpected(std::move(o_doc.error()));
  auto o2_doc = checked_document(o2);
  if (!o2_doc) return std::unexpected(std::move(o2_doc.error()));
  return build_oplog_entry_of_checked(op, ns, ui, *o_doc, *o2_doc);
}

Result<core::Bytes> build_oplog_entry_of_checked(std::string_view op, std::string_view ns,
                                                 std::optional<std::string_view> ui,
                                                 std::string_view o, std::string_view o2) {
  core::Document head;
  head.append("op", op);
  head.append("ns", ns);
  if (ui) head.append("ui", uuid_binary(*ui));
  auto head_bytes = core::encode_document(head);
  if (!head_bytes) return std::unexpected(StorageError::from_bson(head_bytes.error()));

  // Framed in place: the head's bytes already hold a frame around its
  // elements, so the others go before its terminator.
  core::Bytes entry = std::move(*head_bytes);
  entry.reserve(entry.size() + o.size() + o2.size() + 6);
  entry.pop_back();
  append_document_element(entry, "o", o);
  append_document_element(entry, "o2", o2);
  entry.push_back('\0');
  if (entry.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(StorageError::bson("document too large"));
  }
  const auto length = static_cast<std::uint32_t>(entry.size());
  for (int i = 0; i < 4; ++i) entry[i] = static_cast<char>(length >> (8 * i));
  return entry;
}

Result<core::Bytes> append_encoded_fields(std::string_view doc, const core::Document& fields) {
  std::optional<std::string_view> target = framed(doc);
  if (!target) return std::unexpected(StorageError::bson("corrupt BSON document"));
  auto extra = core::encode_document(fields);
  if (!extra) return std::unexpected(StorageError::from_bson(extra.error()));
  core::Bytes body(elements(*target));
  body.append(elements(*extra));
  return frame(body);
}

Result<CollectionOplogOptions> collection_oplog_options(wt::WtSession& session,
                                                        std::string_view db,
                                                        std::string_view coll) {
  auto meta = get_collection_meta(session, db, coll);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (!*meta) return CollectionOplogOptions{};
  return oplog_options_of(**meta);
}

CollectionOplogOptions oplog_options_of(const CollectionMeta& row) {
  CollectionOplogOptions options;
  options.uuid = meta_uuid(row);
  options.timeseries = row.contains("timeseries");
  const core::Value* images = row.get("changeStreamPreAndPostImages");
  const core::Document* images_doc = images ? images->as_document() : nullptr;
  const core::Value* enabled = images_doc ? images_doc->get("enabled") : nullptr;
  const bool* flag = enabled ? enabled->get_if<bool>() : nullptr;
  options.record_pre_images = flag != nullptr && *flag;
  return options;
}

Result<core::Bytes> collection_uuid_bytes(wt::WtSession& session, std::string_view db,
                                          std::string_view coll,
                                          const std::optional<core::Bytes>& uuid) {
  if (uuid) return *uuid;
  return get_or_create_collection_uuid(session, db, coll);
}

Result<bool> pre_images_enabled(wt::WtSession& session, std::string_view db,
                                std::string_view coll) {
  auto options = collection_oplog_options(session, db, coll);
  if (!options) return std::unexpected(std::move(options.error()));
  return options->record_pre_images;
}

}  // namespace orvandel::storage
