// Entry building and the collection facts an entry reads from the catalog.
#include <gtest/gtest.h>

#include "core/bson/codec.hpp"
#include "storage/common/catalog.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/entry_input.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using testing_support::encode;
using testing_support::field_names;

TEST(BuildOplogEntry, FieldsInOrderWithOAndO2EmbeddedExactly) {
  // The negative zero differs from zero only in its sign bit, so an `o` that lost it on the way
  // would fail the byte search below.
  core::Bytes o = encode(core::Document{{"_id", std::int32_t{5}}, {"x", -0.0}});
  core::Bytes o2 = encode(core::Document{{"_id", std::int32_t{5}}});
  core::Bytes uuid(16, '\x7f');
  auto built = build_oplog_entry("i", "db.c", uuid, o + "trailing", o2);
  ASSERT_TRUE(built) << built.error().display();
  auto doc = core::decode_document(*built);
  ASSERT_TRUE(doc);
  EXPECT_EQ(field_names(*doc), (std::vector<std::string>{"op", "ns", "ui", "o", "o2"}));
  EXPECT_EQ(*doc->get("op")->as_string(), "i");
  EXPECT_EQ(*doc->get("ns")->as_string(), "db.c");
  EXPECT_EQ(doc->get("ui")->get<core::Binary>(), (core::Binary{4, uuid}));
  // Bytes after the declared length are not part of the document.
  EXPECT_NE(built->find(o), std::string::npos);
  EXPECT_EQ(built->find("trailing"), std::string::npos);
  EXPECT_TRUE(core::identical(*doc->get("o2"), core::Document{{"_id", std::int32_t{5}}}));

  // Without a uuid the `ui` field is left out altogether, not written as null.
  auto without_ui = build_oplog_entry("d", "db.c", std::nullopt, o2, o2);
  ASSERT_TRUE(without_ui);
  EXPECT_EQ(field_names(*core::decode_document(*without_ui)),
            (std::vector<std::string>{"op", "ns", "o", "o2"}));
}

TEST(BuildOplogEntry, MalformedObjectIsABsonError) {
  core::Bytes good = encode(core::Document{{"_id", std::int32_t{1}}});
  core::Bytes cut = good.substr(0, good.size() - 1);
  // The cut documents declare one byte more than they have, once as `o` and once as `o2`. The
  // third has the right length, 5, but ends in 1 where the closing zero belongs. Its size is
  // passed explicitly because the literal contains zero bytes, at which a plain conversion would
  // stop.
  for (const auto& [o, o2] : {std::pair{cut, good}, std::pair{good, cut},
                              std::pair{core::Bytes("\x05\x00\x00\x00\x01", 5), good}}) {
    auto built = build_oplog_entry("u", "db.c", std::nullopt, o, o2);
    ASSERT_FALSE(built);
    EXPECT_TRUE(built.error().is(StorageErrorKind::Bson));
  }
}

TEST(AppendEncodedFields, AddsFieldsAtTheEnd) {
  core::Bytes doc = encode(core::Document{{"a", std::int32_t{1}}});
  // The result has to decode as one document, so the declared length must grow with the added
  // fields and the closing zero must come after them.
  auto out = append_encoded_fields(doc, core::Document{{"b", true}, {"c", "x"}});
  ASSERT_TRUE(out);
  EXPECT_TRUE(core::identical(*core::decode_document(*out),
                              core::Document{{"a", std::int32_t{1}}, {"b", true}, {"c", "x"}}));
  // Too short even for the four-byte length that begins a BSON document.
  EXPECT_FALSE(append_encoded_fields("\x03\x00\x00", core::Document{}));
}

// The asynchronous hand-off counts an encoded entry's stored size before
// the drainer stamps it: stamping must add exactly kOplogStampBytes, and give
// what finishing the entry gives.
TEST(StampOplogEntry, AddsTsAndWallOfKnownSize) {
  // The added size must not depend on the entry. In BSON, `ts` takes 1 type byte, 3 for its name
  // and 8 for its value, and `wall` takes 1, 5 and 8, which is 26 in all: the empty document of 5
  // bytes becomes 31.
  for (const core::Bytes& entry :
       {encode(core::Document{}), encode(core::Document{{"op", "i"}, {"o", core::Document{}}})}) {
    ClusterTime time{1700000000, 7};
    // A negative wall time, before the epoch, must come through with its sign.
    auto stamped = stamp_oplog_entry(entry, time, -5);
    ASSERT_TRUE(stamped);
    EXPECT_EQ(stamped->size(), entry.size() + kOplogStampBytes);
    auto doc = core::decode_document(*stamped);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->get("ts")->get<core::Timestamp>(), (core::Timestamp{1700000000, 7}));
    EXPECT_EQ(doc->get("wall")->get<core::DateTime>(), core::DateTime{-5});
    OplogEntryInput input{entry};
    auto finished = finish_oplog_entry(input, time, -5);
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, *stamped);
  }
  EXPECT_FALSE(stamp_oplog_entry("\x03\x00\x00", ClusterTime{1, 1}, 0));
}

// The entry the encoder writes for the same fields, `o` and `o2` decoded.
core::Bytes encoder_entry(std::string_view op, std::string_view ns,
                          std::optional<std::string_view> ui, std::string_view o,
                          std::string_view o2) {
  // The order of the appends is the order of the fields in the expected bytes, so it must stay op,
  // ns, ui, o, o2. The decoded documents are used unchecked: pass only valid ones.
  core::Document entry;
  entry.append("op", op);
  entry.append("ns", ns);
  if (ui) entry.append("ui", core::Binary{4, core::Bytes(*ui)});
  entry.append("o", *core::decode_document(o));
  entry.append("o2", *core::decode_document(o2));
  return encode(entry);
}

struct EntryCase {
  std::string name;
  std::string op;
  std::string ns;
  std::optional<core::Bytes> ui;
  core::Bytes o;
  core::Bytes o2;
  // Lets GoogleTest show a failing case by its name instead of dumping its bytes.
  friend void PrintTo(const EntryCase& c, std::ostream* os) { *os << c.name; }
};

class EncodeOplogEntry : public ::testing::TestWithParam<EntryCase> {};

// Written byte by byte, the entry must be exactly what the encoder gives,
// appended after what the buffer held.
TEST_P(EncodeOplogEntry, AppendsWhatTheEncoderWrites) {
  const EntryCase& c = GetParam();
  std::optional<std::string_view> ui;
  // The view points into the test parameter, which outlives the call.
  if (c.ui) ui = *c.ui;
  core::Bytes out = "kept";
  // `o` is passed with extra bytes behind it, while the expected entry is made from the bare
  // document: the copy must stop at the length the document declares.
  ASSERT_TRUE(encode_oplog_entry(out, c.op, c.ns, ui, c.o + "trailing", c.o2));
  std::string_view o = c.o;
  EXPECT_EQ(out, "kept" + encoder_entry(c.op, c.ns, ui, o, c.o2));
  auto built = build_oplog_entry(c.op, c.ns, ui, c.o, c.o2);
  ASSERT_TRUE(built);
  // Skips the four bytes of "kept", leaving only what was appended.
  EXPECT_EQ(*built, out.substr(4));
}

// The multibyte namespace has 4 characters but 1 + 2 + 1 + 3 = 7 bytes, and BSON's string length
// counts bytes and the closing zero, so 8 must be written. The no-op case has an empty namespace,
// empty documents and no `ui`.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeOplogEntry,
    ::testing::Values(
        EntryCase{"InsertWithUuid", "i", "db.c", core::Bytes(16, '\x01'),
                  encode(core::Document{{"_id", std::int32_t{5}}, {"s", "x"}}),
                  encode(core::Document{{"_id", std::int32_t{5}}})},
        EntryCase{"NoOpWithoutUuid", "n", "", std::nullopt, encode(core::Document{}),
                  encode(core::Document{})},
        EntryCase{"MultibyteNamespace", "u", "d\xc3\xa9.\xe2\x82\xac", core::Bytes(16, '\0'),
                  encode(core::Document{{"a", core::Document{{"b", core::Array{std::int32_t{1}, std::int32_t{2}}}}}}),
                  encode(core::Document{{"_id", "k"}})}));

TEST(EncodeOplogEntry, RefusalsLeaveTheBufferAsItWas) {
  core::Bytes good = encode(core::Document{{"_id", std::int32_t{1}}});
  core::Bytes out = "kept";
  // The byte 0xff occurs nowhere in valid UTF-8, so the namespace cannot be a BSON string.
  auto bad_ns = encode_oplog_entry(out, "i", "db.\xff", std::nullopt, good, good);
  ASSERT_FALSE(bad_ns);
  EXPECT_TRUE(bad_ns.error().is(StorageErrorKind::Bson));
  // The encoder's own message.
  EXPECT_EQ(bad_ns.error().display(),
            "BSON error: " + core::encode_field("ns", std::string("db.\xff")).error().message);
  // Only the length prefix of `o` is left. `op` and `ns` come before it in the entry and are valid
  // here, so anything already appended for them must not stay in the buffer.
  auto cut = encode_oplog_entry(out, "i", "db.c", std::nullopt, good.substr(0, 4), good);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().is(StorageErrorKind::Bson));
  // Both refused calls used the same buffer, so this one check covers them both.
  EXPECT_EQ(out, "kept");
}

// The drainer stamps into a buffer it keeps: the bytes must be those of
// appending the fields through the encoder, whatever the buffer held.
TEST(StampOplogEntry, IntoABufferGivesTheEncodersFields) {
  // These 38 bytes are longer than the stamped empty document of 31, so bytes left over from the
  // old contents would show. Later rounds start from the row of the round before.
  core::Bytes row = "old contents, longer than some entries";
  for (const core::Bytes& entry :
       {encode(core::Document{}), encode(core::Document{{"op", "i"}, {"o", core::Document{}}}) +
                                      "trailing"}) {
    for (std::int64_t wall : {std::int64_t{0}, std::int64_t{-5}, INT64_MAX}) {
      // All eight bytes differ, so a swapped byte order or swapped halves cannot pass unnoticed.
      // BSON stores the increment first, each half little-endian: 04 03 02 01 98 ba dc fe. The
      // seconds also have their top bit set, which a signed 32-bit value would turn negative.
      ClusterTime time{0xfedcba98, 0x01020304};
      ASSERT_TRUE(stamp_oplog_entry_into(row, entry, time, wall));
      auto expected = append_encoded_fields(
          entry, core::Document{{"ts", core::Timestamp{time.secs, time.inc}},
                                {"wall", core::DateTime{wall}}});
      ASSERT_TRUE(expected);
      EXPECT_EQ(row, *expected);
    }
  }
  // The buffer still holds the last good row, and a refused entry must leave it so: the entry has
  // to be checked before the buffer is touched.
  core::Bytes kept = row;
  EXPECT_FALSE(stamp_oplog_entry_into(row, "\x03\x00\x00", ClusterTime{1, 1}, 0));
  EXPECT_EQ(row, kept);
}

struct MetaCase {
  std::string name;
  std::optional<core::Document> row;  // none: no catalog row
  CollectionOplogOptions expected;
  friend void PrintTo(const MetaCase& c, std::ostream* os) { *os << c.name; }
};

class CollectionFacts : public testing_support::OpenStorage,
                        public ::testing::WithParamInterface<MetaCase> {};

TEST_P(CollectionFacts, ReadFromTheCatalogRow) {
  auto s = session();
  // Without a row the collection is unknown to the catalog, and the reads below must then give the
  // defaults, not an error.
  if (GetParam().row) {
    auto scope = catalog_scope();
    testing::commit_in_transaction(
        s, [&] { ASSERT_TRUE(put_collection_meta(s, scope, "db", "c", *GetParam().row)); });
  }
  auto facts = collection_oplog_options(s, "db", "c");
  ASSERT_TRUE(facts) << facts.error().display();
  EXPECT_EQ(*facts, GetParam().expected);
  // This call answers for the pre-image setting alone and must agree with the full set of facts
  // for every row.
  auto images = pre_images_enabled(s, "db", "c");
  ASSERT_TRUE(images);
  EXPECT_EQ(*images, GetParam().expected.record_pre_images);
}

// Takes any value, not just a boolean, so that a row with a wrongly typed `enabled` can be built
// too.
core::Document images(core::Value enabled) {
  return core::Document{{"changeStreamPreAndPostImages", core::Document{{"enabled", enabled}}}};
}

const core::Bytes kUuid(16, '\x01');

// Facts of the wrong shape read as absent, without an error. A uuid counts by its length of 16
// bytes and not by its subtype, `timeseries` counts as soon as it is present, even as null, and
// pre-images need a real boolean true: the integer 1 does not turn them on.
INSTANTIATE_TEST_SUITE_P(
    Rows, CollectionFacts,
    ::testing::Values(
        MetaCase{"NoRow", std::nullopt, {}},
        MetaCase{"EmptyRow", core::Document{}, {}},
        MetaCase{"UuidAnySubtype", core::Document{{"uuid", core::Binary{0, kUuid}}}, {kUuid}},
        MetaCase{"UuidWrongLength",
                 core::Document{{"uuid", core::Binary{4, core::Bytes(15, '\x01')}}}, {}},
        MetaCase{"TimeseriesByPresence", core::Document{{"timeseries", core::Null{}}},
                 {std::nullopt, true, false}},
        MetaCase{"PreImagesOn", images(true), {std::nullopt, false, true}},
        MetaCase{"PreImagesOff", images(false), {}},
        MetaCase{"EnabledNotBoolean", images(std::int32_t{1}), {}},
        MetaCase{"FieldNotDocument", core::Document{{"changeStreamPreAndPostImages", true}},
                 {}}));

class UuidBytes : public testing_support::OpenStorage {};

TEST_F(UuidBytes, PrefersTheGivenUuidElseMakesAndKeepsOne) {
  auto scope = catalog_scope();
  auto s = session();
  // The calls share one open transaction, so each can see what an earlier one wrote before
  // anything is committed.
  testing::TestTransaction transaction(s);
  auto given = collection_uuid_bytes(s, scope, "db", "c", kUuid);
  ASSERT_TRUE(given);
  EXPECT_EQ(*given, kUuid);
  auto made = collection_uuid_bytes(s, scope, "db", "c", std::nullopt);
  ASSERT_TRUE(made);
  EXPECT_EQ(made->size(), 16u);
  // A uuid made afresh on each call would differ here, so the second call's answer must have been
  // kept in the catalog.
  EXPECT_EQ(*collection_uuid_bytes(s, scope, "db", "c", std::nullopt), *made);
  transaction.commit();
}

}  // namespace
}  // namespace orvandel::storage
