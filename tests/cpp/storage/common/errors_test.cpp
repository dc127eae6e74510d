/*
 * Checks the storage error type: the kind, display text and debug text of its variants, how
 * WiredTiger and BSON errors become storage errors, and what the payload accessors return. One
 * table pairs a built error with the exact strings expected of it. A second sends the same
 * WiredTiger code through the general and the commit conversion, because the two disagree on one
 * of the codes. The remaining tests cover single conversions, the sharing of a conflict between
 * copies, and the size of the type.
 */
#include "storage/common/errors.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/bson/codec.hpp"

namespace orvandel::storage {
namespace {

using Kind = StorageErrorKind;

struct TextCase {
  // Also becomes the suffix of the generated test's name, so it must be unique in the table and
  // use only characters GoogleTest accepts there, such as letters and digits.
  const char* name;
  StorageError error;
  Kind kind;
  // Several variants display nothing but the text they were given, such as BadHint and Internal,
  // so the display alone cannot tell them apart; the kind and the debug text can.
  std::string display;
  std::string debug;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the short name for a case
// instead of its raw content.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

// The pattern holds 1 and the value holds 5, so a mix-up of the two documents would show in the
// debug text and in the accessor test.
UniqueConflict conflict_on_a_1() {
  return UniqueConflict{"a_1", core::Document{{"a", std::int32_t{1}}},
                        core::Document{{"a", std::int32_t{5}}}};
}

// The home /h and the process number 7 are the arguments of the OpenedBeforeFork case. Its display
// is this sentence, and its debug text wraps the same sentence in the variant name and quotes.
constexpr std::string_view kForkText =
    "the handle of /h was opened by process 7 and cannot be used after a fork; a process forked "
    "while a handle was open cannot open that home either: open handles after forking, or start "
    "workers with the spawn or forkserver method";

class StorageErrorText : public ::testing::TestWithParam<TextCase> {};

TEST_P(StorageErrorText, KindDisplayAndDebug) {
  const TextCase& c = GetParam();
  EXPECT_EQ(c.error.kind(), c.kind);
  EXPECT_EQ(c.error.display(), c.display);
  EXPECT_EQ(c.error.debug(), c.debug);
}

// Display keeps payload characters as they are, while debug quotes and escapes them: the Internal
// case has a real tab and newline in its display, but a backslash with t or n in its debug text,
// which is why those are raw literals. Variants without a payload debug as their bare name. The
// size 16777217 is one byte above the stated maximum of 16777216; the display gives both numbers,
// the debug text only the actual size.
INSTANTIATE_TEST_SUITE_P(
    EveryVariant, StorageErrorText,
    ::testing::Values(
        TextCase{"Wt", StorageError::from_wt(wt::WtError::from_code(wt::kNotFound)), Kind::Wt,
                 "WiredTiger error -31803: WT_NOTFOUND: item not found",
                 R"(Wt(WtError { code: -31803, message: "WT_NOTFOUND: item not found" }))"},
        TextCase{"Bson", StorageError::bson("truncated \"doc\""), Kind::Bson,
                 "BSON error: truncated \"doc\"", R"(Bson("truncated \"doc\""))"},
        TextCase{"UnsupportedId", StorageError::unsupported_id(), Kind::UnsupportedId,
                 "unsupported _id type for sort-key encoding", "UnsupportedId"},
        TextCase{"UnsupportedValue", StorageError::unsupported_value(), Kind::UnsupportedValue,
                 "unsupported value type for index sort-key encoding", "UnsupportedValue"},
        TextCase{"DuplicateId", StorageError::duplicate_id(), Kind::DuplicateId, "duplicate _id",
                 "DuplicateId"},
        TextCase{
            "DuplicateKey", StorageError::duplicate_key(conflict_on_a_1()), Kind::DuplicateKey,
            "E11000 duplicate key error on index a_1",
            R"(DuplicateKey(UniqueConflict { index: "a_1", key_pattern: Document({"a": Int32(1)}), key_value: Document({"a": Int32(5)}) }))"},
        TextCase{"CreateIndexUnsupported",
                 StorageError::create_index_unsupported("no text indexes"),
                 Kind::CreateIndexUnsupported, "no text indexes",
                 R"(CreateIndexUnsupported("no text indexes"))"},
        TextCase{"IndexOptionsConflict", StorageError::index_options_conflict("same name"),
                 Kind::IndexOptionsConflict, "same name", R"(IndexOptionsConflict("same name"))"},
        TextCase{"IndexKeySpecsConflict", StorageError::index_key_specs_conflict("other keys"),
                 Kind::IndexKeySpecsConflict, "other keys",
                 R"(IndexKeySpecsConflict("other keys"))"},
        TextCase{"QueryUnsupported", StorageError::query_unsupported(), Kind::QueryUnsupported,
                 "query construct not supported by the Native query engine", "QueryUnsupported"},
        TextCase{"BadHint", StorageError::bad_hint("hint provided does not correspond"),
                 Kind::BadHint, "hint provided does not correspond",
                 R"(BadHint("hint provided does not correspond"))"},
        TextCase{"ChangeStreamFatal", StorageError::change_stream_fatal("gone"),
                 Kind::ChangeStreamFatal, "gone", R"(ChangeStreamFatal("gone"))"},
        TextCase{"Internal", StorageError::internal("bad format\tline\n"), Kind::Internal,
                 "bad format\tline\n", R"(Internal("bad format\tline\n"))"},
        TextCase{"WriteConflict", StorageError::write_conflict(), Kind::WriteConflict,
                 "WriteConflict error: this operation conflicted with another operation",
                 "WriteConflict"},
        TextCase{"DocumentTooLarge", StorageError::document_too_large(16777217),
                 Kind::DocumentTooLarge,
                 "object to insert too large. size in bytes: 16777217, max size: 16777216",
                 "DocumentTooLarge(16777217)"},
        TextCase{"DocumentValidationFailure", StorageError::document_validation_failure(),
                 Kind::DocumentValidationFailure, "Document failed validation",
                 "DocumentValidationFailure"},
        TextCase{"ImmutableField", StorageError::immutable_field(), Kind::ImmutableField,
                 "Performing an update on the path '_id' would modify the immutable field '_id'",
                 "ImmutableField"},
        TextCase{"TransactionTooLarge", StorageError::transaction_too_large(),
                 Kind::TransactionTooLarge,
                 "TransactionTooLarge error: this write did not fit in the WiredTiger cache "
                 "(cache_size) and was rolled back",
                 "TransactionTooLarge"},
        TextCase{"DiskFull", StorageError::disk_full("disk full: 1 bytes free"), Kind::DiskFull,
                 "disk full: 1 bytes free", R"(DiskFull("disk full: 1 bytes free"))"},
        TextCase{"OpenedBeforeFork", StorageError::opened_before_fork("/h", 7),
                 Kind::OpenedBeforeFork, std::string(kForkText),
                 "OpenedBeforeFork(\"" + std::string(kForkText) + "\")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct WtCase {
  const char* name;
  int code;
  // The two kinds differ only for Einval: from_wt keeps it as a WiredTiger error, from_commit
  // turns it into a write conflict.
  Kind general;  // from_wt
  Kind commit;   // from_commit
};

void PrintTo(const WtCase& c, std::ostream* os) { *os << c.name; }

class FromWt : public ::testing::TestWithParam<WtCase> {};

TEST_P(FromWt, RollbackIsAWriteConflictEverywhereAndEinvalOnlyAtCommit) {
  const WtCase& c = GetParam();
  const wt::WtError error = wt::WtError::from_code(c.code);
  const StorageError general = StorageError::from_wt(error);
  const StorageError commit = StorageError::from_commit(error);
  EXPECT_EQ(general.kind(), c.general);
  EXPECT_EQ(commit.kind(), c.commit);
  for (const StorageError* e : {&general, &commit}) {
    if (e->is(Kind::Wt)) {
      // Fatal, so that the next line never dereferences a null pointer.
      ASSERT_NE(e->wt_error(), nullptr);
      EXPECT_EQ(*e->wt_error(), error);  // carried unchanged
      EXPECT_EQ(e->display(), error.display());
    } else {
      EXPECT_EQ(e->wt_error(), nullptr);  // WiredTiger's message is dropped
      EXPECT_EQ(e->display(),
                "WriteConflict error: this operation conflicted with another operation");
    }
  }
}

// Rollback is a conflict on both paths. NotFound, DuplicateKey and the plain system code 2 stay
// WiredTiger errors even at commit, so from_commit must not treat every failure as a conflict.
// DuplicateKey in particular does not become the storage kind of that name, which carries an index
// and key that a bare code cannot supply.
INSTANTIATE_TEST_SUITE_P(
    Codes, FromWt,
    ::testing::Values(WtCase{"Rollback", wt::kRollback, Kind::WriteConflict, Kind::WriteConflict},
                      WtCase{"Einval", wt::kInvalidArgument, Kind::Wt, Kind::WriteConflict},
                      WtCase{"NotFound", wt::kNotFound, Kind::Wt, Kind::Wt},
                      WtCase{"DuplicateKey", wt::kDuplicateKey, Kind::Wt, Kind::Wt},
                      WtCase{"Errno", 2, Kind::Wt, Kind::Wt}),
    [](const auto& info) { return std::string(info.param.name); });

// An interior NUL is reported with code 22, EINVAL, the code that a commit reads as a conflict.
// Coming through from_wt it must keep its own message, or a bad argument would look like something
// worth retrying.
TEST(StorageError, ArgumentErrorStaysAWiredTigerErrorOutsideCommits) {
  const StorageError e = StorageError::from_wt(wt::WtError::interior_nul());
  EXPECT_EQ(e.display(), "WiredTiger error 22: argument contains an interior NUL byte");
}

TEST(StorageError, BsonErrorCarriesTheLibrarysMessage) {
  const StorageError e = StorageError::from_bson(core::BsonError{"document is truncated"});
  EXPECT_EQ(e.kind(), Kind::Bson);
  EXPECT_EQ(e.display(), "BSON error: document is truncated");
}

// An accessor asked about another variant answers with a null pointer or an empty optional, so
// callers can test the result instead of checking the kind first.
TEST(StorageError, PayloadAccessorsAnswerOnlyForTheirVariant) {
  const StorageError dup = StorageError::duplicate_key(conflict_on_a_1());
  ASSERT_NE(dup.unique_conflict(), nullptr);
  // The extra parentheses keep the preprocessor from splitting the argument at the comma, since
  // braces do not protect it.
  EXPECT_EQ(dup.unique_conflict()->key_value, (core::Document{{"a", std::int32_t{5}}}));
  EXPECT_EQ(dup.text(), nullptr);
  EXPECT_EQ(dup.document_size(), std::nullopt);
  const StorageError copy = dup;  // copies share the conflict
  // Compares the pointers, not the documents: a copy that duplicated the conflict would have equal
  // content but fail here.
  EXPECT_EQ(copy.unique_conflict(), dup.unique_conflict());
  EXPECT_EQ(StorageError::document_too_large(5).document_size(), 5u);
  EXPECT_EQ(StorageError::write_conflict().text(), nullptr);
  // The pointer leads into a temporary error, which lives until the end of the full expression,
  // long enough for the comparison.
  EXPECT_EQ(*StorageError::bad_hint("h").text(), "h");
}

TEST(StorageError, StaysSmall) {
  // DuplicateKey's documents are held behind a pointer.
  EXPECT_LE(sizeof(StorageError), 64u);
}

}  // namespace
}  // namespace orvandel::storage
