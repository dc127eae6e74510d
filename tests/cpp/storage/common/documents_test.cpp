/*
 * Checks how documents are stored: the table URI picked from a database and collection name, the
 * value that joins an id key to document bytes, and the BSON that puts _id first. The framing
 * tests build a value and split it again, then give the splitter values cut short or mislabelled
 * by hand. The encoding tests read the bytes back through the core codec or compare them with its
 * plain output.
 */
#include "storage/common/doc_rows.hpp"

#include <gtest/gtest.h>

#include "core/bson/codec.hpp"

namespace orvandel::storage {
namespace {

struct ShardCase {
  const char* db;
  const char* coll;
  const char* uri;
};

class DocShard : public ::testing::TestWithParam<ShardCase> {};

// Both names count: under "test", "users" lands in sh13 and "a" in sh10. Two empty names still
// give a table, sh15.
TEST_P(DocShard, HashesDatabaseZeroByteAndCollection) {
  EXPECT_EQ(doc_table_uri(GetParam().db, GetParam().coll), GetParam().uri);
}

INSTANTIATE_TEST_SUITE_P(Cases, DocShard,
                         ::testing::Values(ShardCase{"test", "users", "table:orvandel_documents_sh13"},
                                           ShardCase{"test", "a", "table:orvandel_documents_sh10"},
                                           ShardCase{"", "", "table:orvandel_documents_sh15"}));

// 27 is a 4-byte length, 3 key bytes and 20 document bytes. The length covers the key alone, low
// byte first: 300 is 0x012c, hence 2c 01 00 00. The expected headers pass an explicit size because
// a NUL would otherwise end the literal.
TEST(DocFrame, RoundTripsAndLaysOutTheLengthLittleEndian) {
  core::Bytes value = frame_doc_value("abc", std::string(20, 'd'));
  ASSERT_EQ(value.size(), 27u);
  EXPECT_EQ(value.substr(0, 4), std::string("\x03\x00\x00\x00", 4));
  auto parts = unframe_doc_value(value);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, "abc");
  EXPECT_EQ(parts->second, std::string(20, 'd'));

  core::Bytes long_key(300, 'k');
  value = frame_doc_value(long_key, "");
  EXPECT_EQ(value.substr(0, 4), std::string("\x2c\x01\x00\x00", 4));
  parts = unframe_doc_value(value);
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, long_key);
  EXPECT_EQ(parts->second, "");
}

struct BadFrame {
  std::string value;
  const char* message;
};

class DocUnframe : public ::testing::TestWithParam<BadFrame> {};

TEST_P(DocUnframe, RefusesCutFrames) {
  auto parts = unframe_doc_value(GetParam().value);
  ASSERT_FALSE(parts);
  EXPECT_TRUE(parts.error().is(StorageErrorKind::Internal));
  EXPECT_EQ(parts.error().display(), GetParam().message);
}

// The last frame announces 4294967295 key bytes with three present; adding the 4-byte header in 32
// bits would wrap to 3 and seem to fit. Its literal is split before abc because those letters are
// hex digits and would join the last escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, DocUnframe,
    ::testing::Values(BadFrame{"", "doc-table value shorter than 4-byte frame header"},
                      BadFrame{std::string("\x01\x00\x00", 3),
                               "doc-table value shorter than 4-byte frame header"},
                      BadFrame{std::string("\x01\x00\x00\x00", 4),
                               "doc-table value id_key length exceeds frame"},
                      BadFrame{std::string("\xff\xff\xff\xff" "abc", 7),
                               "doc-table value id_key length exceeds frame"}));

TEST(DocUnframe, AZeroLengthFrameSplitsIntoEmptyParts) {
  auto parts = unframe_doc_value(std::string("\x00\x00\x00\x00", 4));
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->first, "");
  EXPECT_EQ(parts->second, "");
}

// ASSERT macros need a void function, so a failed decode is recorded with EXPECT and an empty
// document stands in for the result.
core::Document decode(const core::Bytes& bytes) {
  auto doc = core::decode_document(bytes);
  EXPECT_TRUE(doc);
  return doc ? *doc : core::Document{};
}

std::vector<std::string> names(const core::Document& doc) {
  std::vector<std::string> out;
  for (const auto& field : doc) out.push_back(field.name);
  return out;
}

TEST(EncodeDocIdFirst, MovesIdFirstAndKeepsTheRest) {
  core::Document doc;
  doc.append("a", std::int32_t{1});
  doc.append("_id", std::int32_t{2});
  doc.append("b", std::int32_t{3});
  auto bytes = encode_doc_id_first(doc);
  ASSERT_TRUE(bytes);
  core::Document stored = decode(*bytes);
  EXPECT_EQ(names(stored), (std::vector<std::string>{"_id", "a", "b"}));
  // Equality of documents ignores field order here, since doc still has a before _id; the order is
  // checked by the names above.
  EXPECT_EQ(stored, doc);
}

TEST(EncodeDocIdFirst, LeavesOtherDocumentsAsTheyAre) {
  core::Document only_a;
  only_a.append("a", std::int32_t{1});
  core::Document id_first;
  id_first.append("_id", std::int32_t{1});
  id_first.append("z", std::int32_t{2});
  for (const core::Document& doc : {core::Document{}, only_a, id_first}) {
    auto bytes = encode_doc_id_first(doc);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, *core::encode_document(doc));
  }
}

TEST(EncodeIdDoc, IsTheOneFieldDocument) {
  auto bytes = encode_id_doc(core::Value("x"));
  ASSERT_TRUE(bytes);
  core::Document doc = decode(*bytes);
  EXPECT_EQ(names(doc), std::vector<std::string>{"_id"});
  EXPECT_EQ(*doc.get("_id"), core::Value("x"));
}

TEST(DecodeStoredDoc, MalformedBytesGiveBson) {
  auto doc = decode_stored_doc("\x05\x00\x00");
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error().is(StorageErrorKind::Bson));
}

}  // namespace
}  // namespace orvandel::storage
