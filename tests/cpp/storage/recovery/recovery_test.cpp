// Recovery at open with non-logged data tables: a process that dies without
// closing loses its data changes but not its oplog, and the next open
// replays them; skipped entries and failed command entries are reported and
// passed over; a failed document entry fails the open and leaves the stable
// row where it was, so that the next open tries again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/bson/codec.hpp"
#include "storage/common/api.hpp"
#include "storage/common/catalog.hpp"
#include "storage/common/storage.hpp"
#include "storage/ddl/collections.hpp"
#include "storage/documents/document_store.hpp"
#include "storage/index/catalog.hpp"
#include "storage/oplog/append.hpp"
#include "storage/oplog/entries.hpp"
#include "storage/oplog/stable_row.hpp"
#include "storage/oplog/tables.hpp"
#include "tests/cpp/core/bson/bson_bytes.hpp"
#include "tests/cpp/storage/oplog/fixture.hpp"
#include "tests/cpp/storage/support/child_process.hpp"
#include "tests/cpp/storage/support/homes.hpp"
#include "tests/cpp/storage/support/temp_home.hpp"
#include "tests/cpp/storage/support/test_transaction.hpp"

namespace orvandel::storage {
namespace {

using core::Document;
using core::Value;
using core::test::doc;
using core::test::elem;
using core::test::int32;
using core::test::int32_elem;
using core::test::str;
using testing_support::encode;

// The recovery tests fill a home, give up its handle while oplog entries still lie past the stable
// row, and open the home again through observed_open. They judge the result by the diagnostic
// lines, the rows and indexes, and the stable row. The crash is a child process that exits without
// closing; the fixture tests get a similar home within one process by releasing the handle without
// a stable checkpoint. Entries come from ordinary writes, from direct appends or from a cursor,
// depending on how malformed they must be. The old handle has to be gone before the home is opened
// again.
constexpr const char* kHomeVariable = "REPLAY_TEST_HOME";

Value i32(std::int32_t v) { return Value(v); }

// The failure is returned and not asserted, because one test needs an open that fails. Child and
// parent both open through here, so a home is reopened with the options it was written with.
Result<StorageHandle> open_nonlogged(const std::string& home) {
  StorageOptions options;
  options.data_nonlogged = true;
  options.checkpoint_seconds = 3600;  // no background checkpoint during a test
  options.durable = false;
  return open_storage(home, options);
}

// Rows are decoded so that tests can compare documents field by field. Errors are thrown because
// gtest's ASSERT macros work only in functions that return void.
std::vector<Document> docs_of(Storage& storage, std::string_view coll) {
  auto all = scan_collection(storage, "db", coll);
  if (!all) throw std::runtime_error(all.error().display());
  std::vector<Document> out;
  for (const auto& bytes : *all) {
    auto doc = core::decode_document(bytes);
    if (!doc) throw std::runtime_error(doc.error().message);
    out.push_back(std::move(*doc));
  }
  return out;
}

// Reads the row through a session of its own. A comparison with a StableRow also fails when the
// optional is empty, so callers need no separate check that the row exists.
std::optional<StableRow> stable_row(Storage& storage) {
  auto session = storage.conn->open_session();
  if (!session) throw std::runtime_error(session.error().message);
  return load_stable_row(*session);
}

// Releases the handle (its checkpoint thread stopped) as a crash would
// leave it as far as the stable row goes: no stable checkpoint after the
// open's.
void release_without_stable_checkpoint(StorageHandle storage) {
  // The handle is taken by value, so the storage is torn down as the call ends. The flag has to be
  // cleared before that, or the teardown would move the stable row past the entries that the next
  // open is meant to replay.
  storage->data_nonlogged_effective = false;
}

void append(Storage& storage, std::vector<Document> entries) {
  auto session = storage.conn->open_session();
  ASSERT_TRUE(session);
  // Sized here because the next line moves the entries away.
  OplogPreImages none(entries.size());
  auto appended = append_oplog_one_off(storage, *session, std::move(entries), none);
  ASSERT_TRUE(appended) << appended.error().display();
}

// Opens the home, capturing the module's diagnostic lines.
struct ObservedOpen {
  // Keeps the home open for as long as the ObservedOpen lives. A test that wants to open the same
  // home again must reset this handle first.
  Result<StorageHandle> storage;
  std::vector<std::string> lines;
};
ObservedOpen observed_open(const std::string& home) {
  ::testing::internal::CaptureStderr();
  auto storage = open_nonlogged(home);
  // Reached after a failed open too, since the failure travels in the Result. gtest refuses a
  // second capture while one is running, so the capture has to end before the next observed_open.
  std::string err = ::testing::internal::GetCapturedStderr();
  return ObservedOpen{std::move(storage), testing::orvandel_lines(err)};
}

// The child writes, gives the (logged) oplog a moment to reach its file and
// dies without closing; the data tables keep only the open's checkpoint.
TEST(ReplayCrashChild, WritesAndDies) {
  // The test is registered like the others, so a plain run of the binary reaches it as well. There
  // it must not go on, as it ends by killing its process.
  if (!testing::in_child()) GTEST_SKIP() << "runs in a child process";
  const char* home = std::getenv(kHomeVariable);
  ASSERT_NE(home, nullptr);
  auto opened = open_nonlogged(home);
  ASSERT_TRUE(opened) << opened.error().display();
  Storage& storage = **opened;
  auto ok = [](const auto& result) { ASSERT_TRUE(result) << result.error().display(); };
  // The entries number 8: this create is 1, the three inserts 2 to 4, the two updates 5 and 6, the
  // delete 7 and the index build 8. Making "c" on its first insert adds no entry of its own.
  ok(create_collection_with_options(storage, "db", "made", Document{{"capped", Value(true)},
                                                                    {"size", i32(4096)}}));
  ok(insert(storage, "db", "c",
            {encode({{"_id", i32(1)}, {"a", i32(1)}}), encode({{"_id", i32(2)}, {"a", i32(2)}}),
             encode({{"_id", i32(3)}, {"a", i32(3)}})},
            true));
  // One update with operators and, after it, one that replaces the whole document, so that replay
  // meets both kinds.
  ok(update_matching(storage, "db", "c", Document{{"_id", i32(1)}},
                     Document{{"$set", Value(Document{{"a", i32(10)}, {"b", Value("x")}})}}, false,
                     false));
  ok(update_matching(storage, "db", "c", Document{{"_id", i32(2)}},
                     Document{{"r", Value(true)}}, false, false));
  ok(delete_matching(storage, "db", "c", Document{{"_id", i32(3)}}, 1));
  // By now _id 1 has a = 10 and _id 2 has no a at all, so the unique build meets no clash.
  ok(create_index(storage, "db", "c", "a_1", Document{{"a", i32(1)}},
                  Document{{"unique", Value(true)}}));
  // Writes are not durable on return here. Dying at once could lose oplog entries along with the
  // data, and the parent counts on finding all 8.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  testing::report_to_parent("written");
  // _exit runs no destructors and flushes no stdio buffers. That keeps the storage from being
  // closed, but text still waiting in stdout has to be pushed out by hand.
  std::fflush(stdout);
  ::_exit(0);
}

TEST(Recovery, ReplaysWhatACrashLost) {
  testing::TempHome home;
  auto child = testing::run_test_in_child("ReplayCrashChild.WritesAndDies",
                                          {{kHomeVariable, home.path()}});
  ASSERT_EQ(child.exit_code, 0) << child.out << child.err;
  ASSERT_EQ(testing::child_report(child), "written\n");
  {
    // What the crash left: the documents are gone, the oplog is not.
    auto conn = testing::raw_connection(home.path());
    // Session and connection close at the end of this block. WiredTiger lets one connection at a
    // time have a home open, and observed_open needs it next.
    auto session = testing::raw_session(conn);
    auto stored = scan_collection_docs(session, "db", "c");
    ASSERT_TRUE(stored);
    // The raw connection replays no oplog entries, so the empty scan shows the loss itself and the
    // rows found later must come from the replay.
    EXPECT_TRUE(stored->empty());
    auto logged = read_oplog_entries(session, 0, 100);
    ASSERT_TRUE(logged);
    EXPECT_EQ(logged->size(), 8u);
  }

  auto reopened = observed_open(home.path());
  ASSERT_TRUE(reopened.storage) << reopened.storage.error().display();
  Storage& storage = **reopened.storage;
  // Comparing the whole vector also rules out further diagnostics. The insert of _id 3 counts as
  // applied although entry 7 deletes the document again.
  EXPECT_EQ(reopened.lines,
            std::vector<std::string>{"orvandel-storage: recover_from_oplog: replayed seqs 1..8 "
                                     "(applied 8, already-present/skipped 0)"});
  // The replacement took a away from _id 2, and _id 3 was inserted by entry 4 and deleted by entry
  // 7.
  EXPECT_EQ(docs_of(storage, "c"),
            (std::vector<Document>{
                Document{{"_id", i32(1)}, {"a", i32(10)}, {"b", Value("x")}},
                Document{{"_id", i32(2)}, {"r", Value(true)}}}));
  auto capped = collection_is_capped(storage, "db", "made");
  ASSERT_TRUE(capped);
  EXPECT_TRUE(*capped);
  {
    auto session = storage.conn->open_session();
    ASSERT_TRUE(session);
    auto indexes = load_index_specs(*session, "db", "c");
    ASSERT_TRUE(indexes);
    // The list holds a_1 alone; the index on _id is not among the specs.
    ASSERT_EQ(indexes->size(), 1u);
  }
  // The index's entries were rebuilt: a clash is refused.
  auto clash = update_matching(storage, "db", "c", Document{{"_id", i32(2)}},
                               Document{{"$set", Value(Document{{"a", i32(10)}})}}, false, false);
  ASSERT_FALSE(clash);
  EXPECT_TRUE(clash.error().is(StorageErrorKind::DuplicateKey));
  // The replay appended nothing, and writing is back on afterwards.
  EXPECT_TRUE(storage.write_oplog.load());
  auto read = read_oplog(storage, 0, 100);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), 8u);
  // The open moves the row to the last replayed entry, and the value in memory agrees with it. A
  // row still at 0 would make the next open replay everything again.
  EXPECT_EQ(stable_row(storage), (StableRow{8, true}));
  EXPECT_EQ(storage.runtime->stable_seq.load(), 8);

  // A clean close leaves nothing to replay.
  reopened.storage->reset();
  auto again = observed_open(home.path());
  ASSERT_TRUE(again.storage);
  // With nothing past the stable row, even the summary line is absent.
  EXPECT_TRUE(again.lines.empty());
  EXPECT_EQ(docs_of(**again.storage, "c").size(), 2u);
}

class RecoveryAtOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_nonlogged(home_.path());
    ASSERT_TRUE(opened) << opened.error().display();
    storage_ = std::move(*opened);
    // Without its thread the storage takes no checkpoint by itself, so the stable row stays put
    // while a test lays out its entries.
    stop_checkpoint_thread(*storage_);
  }

  // Declared before the handle and so destroyed after it: the storage closes while its directory
  // still exists.
  testing::TempHome home_;
  // Empty once a test has moved it into release_without_stable_checkpoint. References taken from
  // it earlier are dangling from then on.
  StorageHandle storage_;
};

TEST_F(RecoveryAtOpen, SkipsWhatItCannotReplayAndReadsPastAFullBatch) {
  ASSERT_TRUE(create_index(*storage_, "db", "c", "a_1", Document{{"a", i32(1)}}, {}));  // 1
  // These entries change nothing. They stretch the range so that the insert at 2004, whose effect
  // is checked, lies far behind its start.
  std::vector<Document> noops(2001, Document{{"op", Value("n")},
                                             {"ns", Value("")},
                                             {"o", Value(Document{{"msg", Value("noop")}})}});
  append(*storage_, std::move(noops));  // 2..2002
  // The same name with another key: the build is refused.
  append(*storage_,
         {Document{{"op", Value("c")},
                   {"ns", Value("db.$cmd")},
                   {"o", Value(Document{
                             {"createIndexes", Value("c")},
                             {"indexes", Value(core::Array{Value(Document{
                                             {"v", i32(2)},
                                             {"key", Value(Document{{"b", i32(1)}})},
                                             {"name", Value("a_1")}})})}})}}});  // 2003
  // Never written to the tables, only logged.
  append(*storage_, {Document{{"op", Value("i")},
                              {"ns", Value("db.c")},
                              {"o", Value(Document{{"_id", i32(9)}})}}});  // 2004
  {
    // Bytes that are no document, beside the entries (the legacy table is
    // read with the shards).
    auto session = storage_->conn->open_session();
    // Session, transaction and cursor end with this block, before the storage that owns their
    // connection is released.
    ASSERT_TRUE(session);
    testing::TestTransaction transaction(*session);
    auto cursor = session->open_cursor(kOplogLegacyTable);
    ASSERT_TRUE(cursor);
    // The append helper takes Documents, so bytes that do not decode have to go in by cursor. Key
    // 2005 continues the numbering after the last appended entry.
    cursor->set_key_q(2005);
    // The length is passed because the literal contains zero bytes, at which a plain C string
    // would end.
    cursor->set_value_u(std::string("\x05\x00\x00\x00\x01", 5));
    ASSERT_TRUE(cursor->insert());
    transaction.commit();
  }
  release_without_stable_checkpoint(std::move(storage_));

  auto reopened = observed_open(home_.path());
  ASSERT_TRUE(reopened.storage) << reopened.storage.error().display();
  // The lines come in entry order, 2003 then 2005, with the summary last. The no-ops are counted
  // but get no line.
  ASSERT_EQ(reopened.lines.size(), 3u);
  // Only the start is compared, as the rest of the line is the text of the underlying error.
  EXPECT_TRUE(reopened.lines[0].starts_with(
      "orvandel-storage: recover_from_oplog: DDL entry re-application skipped (db.$cmd): "))
      << reopened.lines[0];
  EXPECT_TRUE(reopened.lines[1].starts_with(
      "orvandel-storage: recover_from_oplog: undecodable entry at seq 2005: Bson(\""))
      << reopened.lines[1];
  // Applied are the index build at 1 and the insert at 2004. Skipped are the 2001 no-ops, the
  // refused build at 2003 and the undecodable 2005, which makes 2003.
  EXPECT_EQ(reopened.lines[2],
            "orvandel-storage: recover_from_oplog: replayed seqs 1..2005 (applied 2, "
            "already-present/skipped 2003)");
  EXPECT_EQ(docs_of(**reopened.storage, "c"), (std::vector<Document>{Document{{"_id", i32(9)}}}));
  // The row moves past the skipped entries as well, so a later open does not try them again.
  EXPECT_EQ(stable_row(**reopened.storage), (StableRow{2005, true}));
}

// The tables may already hold writes numbered after the stable row; an
// older update replayed over them can meet a unique key that a later write
// took. It is skipped, and the later entries give the final state.
TEST_F(RecoveryAtOpen, AnUpdateMeetingALaterUniqueKeyIsSkipped) {
  Storage& storage = *storage_;
  ASSERT_TRUE(create_index(storage, "db", "c", "n_1", Document{{"n", i32(1)}},
                           Document{{"unique", Value(true)}}));  // 1
  ASSERT_TRUE(insert(storage, "db", "c",
                     {encode({{"_id", i32(1)}, {"n", i32(1)}}),
                      encode({{"_id", i32(2)}, {"n", i32(5)}})},
                     true));  // 2, 3
  auto set_n = [&](std::int32_t id, std::int32_t n) {
    auto done = update_matching(storage, "db", "c", Document{{"_id", i32(id)}},
                                Document{{"$set", Value(Document{{"n", i32(n)}})}}, false, false);
    ASSERT_TRUE(done) << done.error().display();
  };
  // After these three updates the tables hold n = 3 for _id 1 and n = 2 for _id 2. Replaying entry
  // 4 tries to give n = 2 to _id 1 while _id 2 has it, which breaks the unique index. Entries 5
  // and 6 then set 3 and 2 once more.
  set_n(1, 2);  // 4
  set_n(1, 3);  // 5
  set_n(2, 2);  // 6
  {
    auto session = storage.conn->open_session();
    ASSERT_TRUE(session);
    // Places the row just after the two inserts, so replay starts at 4 although the tables already
    // hold the effects of 4 to 6.
    testing::commit_in_transaction(
        *session, [&] { ASSERT_TRUE(write_stable_row(*session, StableRow{3, true})); });
  }
  release_without_stable_checkpoint(std::move(storage_));

  auto reopened = observed_open(home_.path());
  ASSERT_TRUE(reopened.storage) << reopened.storage.error().display();
  ASSERT_EQ(reopened.lines.size(), 2u);
  EXPECT_TRUE(reopened.lines[0].starts_with(
      "orvandel-storage: recover_from_oplog: entry at seq 4 skipped: DuplicateKey("))
      << reopened.lines[0];
  EXPECT_EQ(reopened.lines[1],
            "orvandel-storage: recover_from_oplog: replayed seqs 4..6 (applied 2, "
            "already-present/skipped 1)");
  EXPECT_EQ(docs_of(**reopened.storage, "c"),
            (std::vector<Document>{Document{{"_id", i32(1)}, {"n", i32(3)}},
                                   Document{{"_id", i32(2)}, {"n", i32(2)}}}));
}

// Entries whose documents the decoder normalises (repeated names at any
// depth, array keys out of order, regular-expression options unsorted, a
// repeated `_id`), as another writer of the oplog could leave them: replay
// stores each document's encoding, which every read then agrees on.
TEST_F(RecoveryAtOpen, ReplayedDocumentsAreStoredEncoded) {
  // Elements are built as raw bytes because the planted entries need repeated names, which
  // decoding would fold into one.
  const auto id = [](std::int32_t n) { return int32_elem("_id", n); };
  const auto p_twice = [](std::int32_t first, std::int32_t last) {
    // The last of two equal names wins: p_twice(1, 2) decodes to x = {p: 2}.
    return elem(0x03, "x", doc(int32_elem("p", first) + int32_elem("p", last)));
  };
  Storage& storage = *storage_;
  // The index gives the later probes a second route to the rows. Keys taken from a form other than
  // the stored one would make the two routes disagree.
  ASSERT_TRUE(create_index(storage, "db", "c", "x_p", Document{{"x.p", i32(1)}}, {}));
  // The targets of the two planted updates. They go through the ordinary insert and therefore
  // start out normalised.
  ASSERT_TRUE(insert(storage, "db", "c",
                     {encode({{"_id", i32(9)}, {"x", Value(Document{{"p", i32(0)}})}}),
                      encode({{"_id", i32(10)}})},
                     true));
  const std::string scope = doc(int32_elem("s", 1) + int32_elem("s", 2));
  const std::string code = str("f()");
  struct Planted {
    std::string op;
    core::Bytes o;
    core::Bytes o2;
  };
  // The fourth insert carries _id 4 and later _id 5. The last value wins but keeps the first
  // place, so it is stored as {_id: 5, x: {p: 4}}, and its o2 names 5. In the second, the array
  // elements keep their byte order whatever their keys say: "1": a, "0": b becomes [a, b].
  const std::vector<Planted> planted{
      {"i", doc(id(1) + p_twice(1, 2)), doc(id(1))},
      {"i",
       doc(id(2) + elem(0x03, "x", doc(int32_elem("p", 3))) +
           elem(0x04, "t", doc(elem(0x02, "1", str("a")) + elem(0x02, "0", str("b")))) +
           elem(0x0B, "r", std::string("a\0mi\0", 5))),
       doc(id(2))},
      {"i",
       doc(id(3) +
           elem(0x04, "arr",
                doc(elem(0x03, "0", doc(int32_elem("q", 1) + int32_elem("q", 2))))) +
           elem(0x0F, "c",
                int32(static_cast<std::int32_t>(4 + code.size() + scope.size())) + code + scope)),
       doc(id(3))},
      {"i", doc(id(4) + elem(0x03, "x", doc(int32_elem("p", 4))) + id(5)), doc(id(5))},
      {"u", doc(id(9) + p_twice(7, 8)), doc(id(9))},
      {"u",
       doc(int32_elem("$v", 2) +
           elem(0x03, "diff",
                doc(elem(0x03, "updatedFields",
                         doc(elem(0x03, "y",
                                  doc(int32_elem("p", 1) + int32_elem("p", 2))))) +
                    elem(0x04, "removedFields", doc("")) +
                    elem(0x04, "truncatedArrays", doc(""))))),
       doc(id(10))},
  };
  {
    std::vector<OplogEntryInput> entries;
    for (const Planted& p : planted) {
      // Takes o and o2 as bytes, so the unusual forms reach the oplog as they were built here.
      auto entry = build_oplog_entry(p.op, "db.c", std::nullopt, p.o, p.o2);
      ASSERT_TRUE(entry) << entry.error().display();
      entries.emplace_back(std::move(*entry));
    }
    auto session = storage.conn->open_session();
    ASSERT_TRUE(session);
    OplogPreImages none(entries.size());
    OplogAttempt attempt(storage);
    testing::TestTransaction transaction(*session);
    ASSERT_TRUE(append_oplog_entry(attempt, *session, std::move(entries), none));
    transaction.commit();
    // Comes after the commit, since it settles the attempt as committed.
    attempt.settle_committed(ignore_blocking());
  }
  release_without_stable_checkpoint(std::move(storage_));

  auto reopened = observed_open(home_.path());
  ASSERT_TRUE(reopened.storage) << reopened.storage.error().display();
  ASSERT_EQ(reopened.lines.size(), 1u);
  // Replay starts at the home's first entry. The index build and the two seed inserts find their
  // work already done and still count as applied.
  EXPECT_TRUE(reopened.lines[0].ends_with("already-present/skipped 0)")) << reopened.lines[0];
  Storage& replayed = **reopened.storage;

  const auto x_p = [](std::int32_t p) { return Value(Document{{"p", i32(p)}}); };
  // Listed in scan order: the two seeded rows keep their places although they were updated, and
  // the replayed inserts follow.
  const std::vector<Document> expected{
      Document{{"_id", i32(9)}, {"x", x_p(8)}},
      Document{{"_id", i32(10)}, {"y", Value(Document{{"p", i32(2)}})}},
      Document{{"_id", i32(1)}, {"x", x_p(2)}},
      Document{{"_id", i32(2)},
               {"x", x_p(3)},
               {"t", Value(core::Array{Value("a"), Value("b")})},
               {"r", Value(core::Regex{"a", "im"})}},
      Document{{"_id", i32(3)},
               {"arr", Value(core::Array{Value(Document{{"q", i32(2)}})})},
               {"c", Value(core::JavaScriptCodeWithScope{"f()", Document{{"s", i32(2)}}})}},
      Document{{"_id", i32(5)}, {"x", x_p(4)}},
  };
  std::vector<core::Bytes> expected_rows;
  for (const Document& d : expected) expected_rows.push_back(encode(d));
  // Bytes are compared, not documents. A row stored in its planted form would decode to the same
  // document and go unnoticed.
  EXPECT_EQ(*scan_collection(replayed, "db", "c"), expected_rows);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto found = find_by_id(replayed, "db", "c", *expected[i].get("_id"));
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, expected_rows[i]);
  }

  // Each probe finds the documents holding what it asks for, through the
  // index, the planner's choice and a collection scan alike.
  const std::vector<std::pair<Document, std::vector<std::int32_t>>> probes{
      {Document{{"x.p", i32(1)}}, {}},      {Document{{"x.p", i32(2)}}, {1}},
      {Document{{"x.p", i32(7)}}, {}},      {Document{{"x.p", i32(8)}}, {9}},
      {Document{{"x.p", i32(4)}}, {5}},     {Document{{"y.p", i32(1)}}, {}},
      {Document{{"y.p", i32(2)}}, {10}},    {Document{{"t.0", Value("a")}}, {2}},
      {Document{{"t.0", Value("b")}}, {}},  {Document{{"arr.q", i32(1)}}, {}},
      {Document{{"arr.q", i32(2)}}, {3}},   {Document{{"_id", i32(4)}}, {}},
  };
  // Hinted even for filters on y, t, arr and _id, which this index does not cover; the answer must
  // be the same.
  const HintSpec by_index(std::string("x_p"));
  const HintSpec natural(std::string("$natural"));
  for (std::size_t probe = 0; probe < probes.size(); ++probe) {
    const auto& [filter, ids] = probes[probe];
    // No probe expects more than one document, so the order of the wanted rows does not matter.
    std::vector<core::Bytes> want;
    for (std::int32_t n : ids) {
      for (std::size_t i = 0; i < expected.size(); ++i) {
        if (*expected[i].get("_id") == i32(n)) want.push_back(expected_rows[i]);
      }
    }
    // The cast gives the three list elements one type; a bare nullptr would stop the deduction. A
    // null hint leaves the choice to the planner.
    for (const HintSpec* hint : {&by_index, &natural, static_cast<const HintSpec*>(nullptr)}) {
      auto found = find_documents(replayed, "db", "c", filter, nullptr, hint);
      ASSERT_TRUE(found) << found.error().display();
      EXPECT_EQ(found->to_vector(), want) << "probe " << probe;
    }
  }
}

TEST_F(RecoveryAtOpen, AFailedEntryFailsTheOpenUntilItCanBeReplayed) {
  // The first entry can be replayed and the second has no o, so the failure comes in the middle of
  // a range.
  append(*storage_, {Document{{"op", Value("i")},
                              {"ns", Value("db.c")},
                              {"o", Value(Document{{"_id", i32(1)}})}},
                     Document{{"op", Value("i")}, {"ns", Value("db.c")}}});
  release_without_stable_checkpoint(std::move(storage_));

  // The second round shows that the first failed open did not move the row past the bad entry: the
  // same error comes back.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto reopened = observed_open(home_.path());
    ASSERT_FALSE(reopened.storage) << "attempt " << attempt;
    EXPECT_EQ(reopened.storage.error().debug(), "Internal(\"replay: insert entry missing o\")");
    // No summary, and the row still points before the entries.
    EXPECT_TRUE(reopened.lines.empty());
    // The storage will not open, so the row is read over a plain WiredTiger connection. It closes
    // at the end of the round, before the next attempt.
    auto conn = wt::WtConnection::open(home_.path(), kDefaultWtConfig);
    ASSERT_TRUE(conn);
    auto session = conn->open_session();
    ASSERT_TRUE(session);
    EXPECT_EQ(load_stable_row(*session), (StableRow{0, true}));
  }
}

}  // namespace
}  // namespace orvandel::storage
