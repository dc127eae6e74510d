/*
 * Builds oplog entries directly as BSON bytes and reads from a collection's catalog row what an
 * entry needs to know of it. Input is cut to its declared length by the framing check, and the
 * final size is added up before the first byte is written, because the length prefix comes first
 * and a refused call must leave the caller's buffer alone. Stamps are added later, by rewriting
 * the length and appending two elements before the final zero.
 */
#include "storage/oplog/entries.hpp"

#include <cstring>
#include <limits>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "storage/common/catalog.hpp"

namespace orvandel::storage {
namespace {

constexpr std::size_t kFrameSize = 5;  // the length prefix and the terminating zero

// The encoded document read up to its declared length, or none when the
// bytes are not framed as a document.
std::optional<std::string_view> framed(std::string_view doc) {
  std::optional<std::int32_t> length = core::declared_length(doc);
  // The minimum of 5 rules out zero and negative lengths before the cast to an unsigned type, and
  // the size test keeps the last index inside the view. Ten bytes that declare 7 give the first 7,
  // provided byte 6 is zero.
  if (!length || *length < static_cast<std::int32_t>(kFrameSize) ||
      static_cast<std::size_t>(*length) > doc.size() || doc[*length - 1] != '\0') {
    return std::nullopt;
  }
  return doc.substr(0, static_cast<std::size_t>(*length));
}

// Shifting writes the low byte first whatever the host's byte order, as BSON wants: 300 becomes 2C
// 01 00 00.
void append_le32(core::Bytes& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

void append_le64(core::Bytes& out, std::uint64_t value) {
  for (int shift = 0; shift < 64; shift += 8) out.push_back(static_cast<char>(value >> shift));
}

// `body` (the elements) framed as a document.
Result<core::Bytes> frame(std::string_view body) {
  std::size_t total = body.size() + kFrameSize;
  // BSON's length prefix is a signed 32-bit number, so a larger total could not be stated. An
  // empty body gives the five bytes 05 00 00 00 00.
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(StorageError::bson("document too large"));
  }
  core::Bytes out;
  out.reserve(total);
  append_le32(out, static_cast<std::uint32_t>(total));
  out.append(body);
  out.push_back('\0');
  return out;
}

// The elements of an encoded document (without the frame).
std::string_view elements(std::string_view framed_doc) {
  // Needs a framed document: under 5 bytes the subtraction would wrap around. The empty document
  // gives an empty view.
  return framed_doc.substr(4, framed_doc.size() - kFrameSize);
}

// A string element; `text` is UTF-8.
void append_string_element(core::Bytes& out, std::string_view name, std::string_view text) {
  out.push_back(static_cast<char>(core::BsonType::String));
  out.append(name);
  out.push_back('\0');
  // The stored length counts the terminating zero but not itself, so "ab" is written with length
  // 3.
  append_le32(out, static_cast<std::uint32_t>(text.size() + 1));
  out.append(text);
  out.push_back('\0');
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
  // The returned view points into the caller's bytes, which must outlive it.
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
  // The order of these calls is the order of the fields; encode_oplog_entry writes the same order
  // by hand, so the two have to change together.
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
  // Both documents are read in full here; the encoder then repeats only the cheap frame check.
  auto o_doc = ORV_TRY(checked_document(o));
  auto o2_doc = ORV_TRY(checked_document(o2));
  core::Bytes out;
  ORV_TRY(encode_oplog_entry(out, op, ns, ui, o_doc, o2_doc));
  return out;
}

Result<void> encode_oplog_entry(core::Bytes& out, std::string_view op, std::string_view ns,
                                std::optional<std::string_view> ui, std::string_view o,
                                std::string_view o2) {
  std::optional<std::string_view> o_doc = framed(o);
  std::optional<std::string_view> o2_doc = framed(o2);
  if (!o_doc || !o2_doc) return std::unexpected(StorageError::bson("corrupt BSON document"));
  if (!core::valid_utf8(ns)) {
    // The encoder's own refusal, for its message.
    auto refused = core::encode_field("ns", std::string(ns));
    return std::unexpected(refused ? StorageError::bson("corrupt BSON document")
                                   : StorageError::from_bson(refused.error()));
  }
  // The frame (5), the elements' types and names (4, 4, 4, 3, 4) and the
  // string lengths and terminators (5, 5), the binary's length and subtype (5).
  std::size_t total = 30 + op.size() + ns.size() + o_doc->size() + o2_doc->size();
  // With op "i", ns "a.b" and two empty documents of 5 bytes, the sum so far is 44; a ui of 16
  // bytes adds 25 and makes it 69. It must match the appends below exactly, since it becomes the
  // length prefix.
  if (ui) total += 9 + ui->size();
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(StorageError::bson("document too large"));
  }
  // Growing may move the buffer, so none of the views passed in may point into `out`. Every
  // refusal lies above this line.
  out.reserve(out.size() + total);
  append_le32(out, static_cast<std::uint32_t>(total));
  append_string_element(out, "op", op);
  append_string_element(out, "ns", ns);
  if (ui) {
    out.push_back(static_cast<char>(core::BsonType::Binary));
    out.append("ui", 3);
    // BSON counts only the data here, not the subtype byte that follows.
    append_le32(out, static_cast<std::uint32_t>(ui->size()));
    out.push_back('\x04');
    out.append(*ui);
  }
  append_document_element(out, "o", *o_doc);
  append_document_element(out, "o2", *o2_doc);
  out.push_back('\0');
  return {};
}

Result<core::Bytes> append_encoded_fields(std::string_view doc, const core::Document& fields) {
  std::optional<std::string_view> target = framed(doc);
  if (!target) return std::unexpected(StorageError::bson("corrupt BSON document"));
  auto extra = core::encode_document(fields);
  if (!extra) return std::unexpected(StorageError::from_bson(extra.error()));
  // Both frames are taken off, the elements joined and one new frame put round them. Names are not
  // compared, so a field already in `doc` would stand twice.
  core::Bytes body(elements(*target));
  body.append(elements(*extra));
  return frame(body);
}

Result<void> stamp_encoded_entry(core::Bytes& out, std::string_view entry, core::Timestamp ts,
                                 core::DateTime wall) {
  std::optional<std::string_view> target = framed(entry);
  if (!target) return std::unexpected(StorageError::bson("corrupt BSON document"));
  // `ts` (type, "ts", 8 bytes) and `wall` (type, "wall", 8 bytes).
  constexpr std::size_t kStamps = 12 + 14;
  // The target's size already includes one frame, so only the stamps are added: an entry of 44
  // bytes becomes 70.
  std::size_t total = target->size() + kStamps;
  if (total > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::unexpected(StorageError::bson("document too large"));
  }
  // The old contents go only once nothing can be refused any more. `entry` must not view `out`,
  // since its bytes are read after this point.
  out.clear();
  out.reserve(total);
  append_le32(out, static_cast<std::uint32_t>(total));
  out.append(elements(*target));
  out.push_back(static_cast<char>(core::BsonType::Timestamp));
  out.append("ts", 3);
  // A BSON timestamp is one 64-bit little-endian number with the seconds in its high half, so the
  // increment goes first.
  append_le32(out, ts.increment);
  append_le32(out, ts.time);
  out.push_back(static_cast<char>(core::BsonType::DateTime));
  out.append("wall", 5);
  append_le64(out, static_cast<std::uint64_t>(wall.millis));
  out.push_back('\0');
  return {};
}

Result<CollectionOplogOptions> collection_oplog_options(wt::WtSession& session,
                                                        std::string_view db,
                                                        std::string_view coll) {
  // A failed catalog read is returned as an error, while an absent row is a normal answer.
  auto meta = ORV_TRY(get_collection_meta(session, db, coll));
  if (!meta) return CollectionOplogOptions{};
  return oplog_options_of(*meta);
}

CollectionOplogOptions oplog_options_of(const CollectionMeta& row) {
  CollectionOplogOptions options;
  options.uuid = meta_uuid(row);
  options.timeseries = row.contains("timeseries");
  const core::Value* images = row.get("changeStreamPreAndPostImages");
  // Each step yields null when the field is absent or of another type, so a malformed row reads as
  // off. `enabled` must be a real boolean: the number 1 does not turn pre-images on.
  const core::Document* images_doc = images ? images->as_document() : nullptr;
  const core::Value* enabled = images_doc ? images_doc->get("enabled") : nullptr;
  const bool* flag = enabled ? enabled->get_if<bool>() : nullptr;
  options.record_pre_images = flag != nullptr && *flag;
  return options;
}

Result<core::Bytes> collection_uuid_bytes(wt::WtSession& session, CatalogChangeScope& catalog_scope,
                                          std::string_view db, std::string_view coll,
                                          const std::optional<core::Bytes>& uuid) {
  // A uuid the caller already knows avoids the catalog altogether.
  if (uuid) return *uuid;
  return get_or_create_collection_uuid(session, catalog_scope, db, coll);
}

Result<bool> pre_images_enabled(wt::WtSession& session, std::string_view db,
                                std::string_view coll) {
  auto options = ORV_TRY(collection_oplog_options(session, db, coll));
  return options.record_pre_images;
}

}  // namespace orvandel::storage
