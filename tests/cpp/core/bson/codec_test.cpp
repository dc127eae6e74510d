/*
 * Pins the BSON codec from both sides: what encode_document writes, what decode_document accepts
 * or refuses, and what the decoder normalises on the way. Malformed or unusual inputs are put
 * together from the byte builders in bson_bytes.hpp, as elements wrapped by doc, which computes
 * the outer length. Single behaviours have plain tests, while refusals and exactness run from
 * tables whose rows become named tests. The exactness tests tie the parts together by comparing
 * decode_document_noting and decodes_exactly with a real encoding of the decoded document.
 */
#include "core/bson/codec.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/bson/text.hpp"
#include "tests/cpp/core/bson/bson_bytes.hpp"

namespace orvandel::core {
namespace {

using test::doc;
using test::elem;
using test::int32;
using test::le32;
using test::str;

// One field or more for each element type, with distinct names and regex options already sorted,
// so that its encoding can also serve as an exact row in the NotingDecoder table; a repeated name
// here would break that row. Strings with a zero inside are built with an explicit length, since a
// plain literal would stop at the zero.
Document every_type() {
  ObjectId id;
  for (std::uint8_t i = 0; i < 12; ++i) id.bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  return Document{
      {"double", 1.5},
      {"neg_zero", -0.0},
      {"string", std::string("h\xC3\xA9llo\0x", 8)},
      {"doc", Document{{"x", std::int32_t{1}}, {"y", Document{}}}},
      {"array", Array{std::int32_t{1}, "two", Array{}, Document{{"z", Null{}}}}},
      {"binary", Binary{0, std::string("\0\1\2", 3)}},
      {"binary_old", Binary{2, "\xff\xff"}},
      {"uuid", Binary{4, std::string(16, '\x11')}},
      {"user", Binary{0x80, "u"}},
      {"undefined", Undefined{}},
      {"oid", id},
      {"true", true},
      {"false", false},
      {"date", DateTime{-1234567890123}},
      {"null", Null{}},
      {"regex", Regex{"^a.*b$", "imsx"}},
      {"dbpointer", DbPointer{"db.coll", id}},
      {"code", JavaScriptCode{std::string("f(\0)", 4)}},
      {"symbol", Symbol{"sym"}},
      {"code_w_scope", JavaScriptCodeWithScope{"g()", Document{{"v", std::int64_t{3}}}}},
      {"int32", std::int32_t{-5}},
      {"timestamp", Timestamp{4000000000u, 7}},
      {"int64", std::int64_t{INT64_MIN}},
      {"decimal", *Decimal128::from_string("-1.25E+3")},
      {"minkey", MinKey{}},
      {"maxkey", MaxKey{}},
  };
}

// Bytes are compared as well as documents: encoding the decoded document must give the first
// encoding again, which would expose a difference the in-memory comparison missed.
TEST(Codec, EveryTypeRoundTrips) {
  const Document original = every_type();
  auto bytes = encode_document(original);
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*declared_length(*bytes), static_cast<std::int32_t>(bytes->size()));
  auto decoded = decode_document(*bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_TRUE(identical(*decoded, original)) << debug_text(*decoded);
  auto again = encode_document(*decoded);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bytes);
}

TEST(Codec, DoublesKeepTheirBitPatterns) {
  // All exponent bits are set and the fraction is nonzero, so this is a NaN, with 0x123 as its
  // payload. memcpy moves the bits without a numeric conversion.
  std::uint64_t payload_nan_bits = 0x7FF0000000000123ull;
  double payload_nan;
  std::memcpy(&payload_nan, &payload_nan_bits, 8);
  const Document original{{"a", payload_nan}, {"b", -0.0}, {"c", -INFINITY}};
  auto decoded = decode_document(*encode_document(original));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(identical(*decoded, original));
  std::uint64_t bits;
  const double a = decoded->get("a")->get<double>();
  std::memcpy(&bits, &a, 8);
  // A NaN differs even from itself, so its bits are compared; -0.0 equals 0.0, hence signbit
  // below.
  EXPECT_EQ(bits, payload_nan_bits);
  EXPECT_TRUE(std::signbit(decoded->get("b")->get<double>()));
}

// Checks the layout against bytes built by hand, which a round trip cannot do: an encoder and
// decoder sharing one mistake would still agree. The first document takes 21 bytes: 4 of length, 7
// for a, 9 for b and 1 terminator.
TEST(Codec, KnownBytes) {
  // {"a": 1, "b": "x"} as every BSON writer lays it out.
  const std::string expected = doc(elem(0x10, "a", int32(1)) + elem(0x02, "b", str("x")));
  EXPECT_EQ(*encode_document(Document{{"a", std::int32_t{1}}, {"b", "x"}}), expected);
  EXPECT_EQ(*encode_field("b", "x"), doc(elem(0x02, "b", str("x"))));
  EXPECT_EQ(*encode_document(Document{}), doc(""));
}

// {a: 1, b: 2, a: "last"} decodes to {a: "last", b: 2}: the second a replaces the value in slot 0
// and adds no field, even though the type changes.
TEST(Codec, RepeatedNameKeepsFirstPositionAndLastValue) {
  const std::string bytes = doc(elem(0x10, "a", int32(1)) + elem(0x10, "b", int32(2)) +
                                elem(0x02, "a", str("last")));
  auto decoded = decode_document(bytes);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2u);
  EXPECT_EQ(decoded->at(0).name, "a");
  EXPECT_EQ(decoded->at(0).value, Value("last"));
  EXPECT_EQ(decoded->at(1).name, "b");
}

TEST(Codec, RepeatedNamesInALargeDocument) {
  // Enough fields that names are looked up through the decoder's hash map.
  std::string elements;
  for (int i = 0; i < 100; ++i) elements += elem(0x10, "f" + std::to_string(i), int32(i));
  // Both names already exist, so the count stays at 100 and the new values land in slots 3 and 70.
  elements += elem(0x10, "f3", int32(-3)) + elem(0x10, "f70", int32(-70));
  auto decoded = decode_document(doc(elements));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 100u);
  EXPECT_EQ(decoded->at(3).value, Value(std::int32_t{-3}));
  EXPECT_EQ(decoded->at(70).value, Value(std::int32_t{-70}));
  EXPECT_EQ(decoded->at(99).name, "f99");
}

TEST(Codec, ArrayKeysAreIgnoredAndValuesKeptInOrder) {
  // Both elements carry the key "5". Treated as field names they would collapse into one value.
  const std::string arr = doc(elem(0x10, "5", int32(1)) + elem(0x10, "5", int32(2)));
  auto decoded = decode_document(doc(elem(0x04, "a", arr)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded->get("a"), Value(Array{std::int32_t{1}, std::int32_t{2}}));
}

TEST(Codec, BytesAfterTheDeclaredLengthAreIgnored) {
  const std::string bytes = doc(elem(0x10, "a", int32(1)));
  auto decoded = decode_document(bytes + "\xDE\xAD\xBE\xEF");
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(identical(*decoded, *decode_document(bytes)));
}

TEST(Codec, RegexOptionsAreSorted) {
  // The options arrive as "xmi" and come out as "imx"; the encoder sorts too, so "si" held in
  // memory is written as "is".
  auto decoded = decode_document(doc(elem(0x0B, "r", std::string("a\0xmi\0", 6))));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->get("r")->get<Regex>().options, "imx");
  EXPECT_EQ(*encode_document(Document{{"r", Regex{"a", "si"}}}),
            doc(elem(0x0B, "r", std::string("a\0is\0", 5))));
}

// The outermost document counts as level 1, so 200 levels pass and 201 fail. The million-level
// input would exhaust the stack of a decoder that recursed without a bound.
TEST(Codec, NestingBound) {
  ASSERT_EQ(kMaxNestingDepth, 200);
  auto at_limit = decode_document(test::nested_documents(kMaxNestingDepth));
  ASSERT_TRUE(at_limit) << at_limit.error().message;
  EXPECT_EQ(nesting_depth(*at_limit), kMaxNestingDepth);
  // The same document written back is accepted by the encoder too.
  EXPECT_TRUE(encode_document(*at_limit));

  for (int depth : {kMaxNestingDepth + 1, 1'000'000}) {
    auto refused = decode_document(test::nested_documents(depth));
    ASSERT_FALSE(refused) << depth;
    EXPECT_NE(refused.error().message.find("maximum depth of 200"), std::string::npos)
        << refused.error().message;
  }

  // Arrays and code-with-scope scopes are levels as well.
  const std::string arrays = doc(elem(0x04, "a", test::nested_documents(kMaxNestingDepth)));
  // The array's body is itself a chain of 200 levels; the document around it makes 201.
  EXPECT_FALSE(decode_document(arrays));
  std::string code = str("c") + test::nested_documents(kMaxNestingDepth);
  // The length prefix counts its own 4 bytes as well as the code string and the scope.
  code = le32(static_cast<std::int32_t>(code.size() + 4)) + code;
  EXPECT_FALSE(decode_document(doc(elem(0x0F, "a", code))));
}

TEST(Codec, EncoderRefusesTooDeepValues) {
  Value v = Document{};
  // Starts at depth 1 and wraps 199 times, which gives exactly 200 levels.
  for (int i = 1; i < kMaxNestingDepth; ++i) v = Document{{"a", std::move(v)}};
  Document limit = v.get<Document>();
  EXPECT_TRUE(encode_document(limit));
  // The outer document and the array add two levels, 202 in all.
  Document over{{"a", Array{Value(limit)}}};
  auto refused = encode_document(over);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("maximum depth"), std::string::npos);
}

// message_part is a substring expected in the error text; what is a description that case_name
// turns into the test's name.
struct EncodeRefusal {
  const char* what;
  Document document;
  const char* message_part;
};

class EncodeRefusals : public ::testing::TestWithParam<EncodeRefusal> {};

// gtest accepts only letters, digits and underscores in a parameter's name and needs names unique
// within a suite, so descriptions must differ in more than punctuation: "nul in name" becomes
// nul_in_name. The cast keeps a negative char away from isalnum, where it would be undefined.
std::string case_name(const char* what) {
  std::string out;
  for (const char* p = what; *p; ++p) out.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
  return out;
}

TEST_P(EncodeRefusals, AreErrorsNotBytes) {
  auto out = encode_document(GetParam().document);
  ASSERT_FALSE(out) << GetParam().what;
  EXPECT_NE(out.error().message.find(GetParam().message_part), std::string::npos)
      << out.error().message;
}

// BSON ends field names, regex patterns and options at the first zero byte, so one inside would
// cut the text short on reading and is refused. Strings and code carry a length and may hold
// zeros, as every_type shows; they are refused for invalid UTF-8, such as the overlong C0 80 or
// the surrogate ED A0 80.
INSTANTIATE_TEST_SUITE_P(
    Table, EncodeRefusals,
    ::testing::Values(
        EncodeRefusal{"nul in name", Document{{std::string("a\0b", 3), 1.0}}, "zero byte"},
        EncodeRefusal{"nul in nested name",
                      Document{{"d", Document{{std::string("\0", 1), 1.0}}}}, "zero byte"},
        EncodeRefusal{"bad name", Document{{"\xFF", 1.0}}, "UTF-8"},
        EncodeRefusal{"bad string", Document{{"s", "\xC0\x80"}}, "UTF-8"},
        EncodeRefusal{"nul in pattern", Document{{"r", Regex{std::string("a\0", 2), ""}}},
                      "zero byte"},
        EncodeRefusal{"nul in options", Document{{"r", Regex{"a", std::string("i\0", 2)}}},
                      "zero byte"},
        EncodeRefusal{"bad code", Document{{"c", JavaScriptCode{"\xED\xA0\x80"}}}, "UTF-8"},
        EncodeRefusal{"bad symbol", Document{{"c", Symbol{"\xFF"}}}, "UTF-8"},
        EncodeRefusal{"bad namespace", Document{{"p", DbPointer{"\xFF", {}}}}, "UTF-8"}),
    [](const auto& info) { return case_name(info.param.what); });

struct DecodeRefusal {
  const char* what;
  std::string bytes;
  const char* message_part;
};

class DecodeRefusals : public ::testing::TestWithParam<DecodeRefusal> {};

TEST_P(DecodeRefusals, AreRefusedWithADescription) {
  auto out = decode_document(GetParam().bytes);
  // debug_text is evaluated only when the assertion fails, which is when out holds a document to
  // print.
  ASSERT_FALSE(out) << GetParam().what << ": " << debug_text(*out);
  EXPECT_NE(out.error().message.find(GetParam().message_part), std::string::npos)
      << GetParam().what << ": " << out.error().message;
  // Malformed bytes must get false here too, or a caller asking only this question would take them
  // for a document in normal form.
  EXPECT_FALSE(decodes_exactly(GetParam().bytes)) << GetParam().what;
}

// Twelve bytes, the size of an ObjectId; cutting one off gives the "short ObjectId" row.
const std::string kOid(12, '\x01');
// A 12-byte document: 4 of length, 7 for the element x and 1 terminator.
const std::string kInner = doc(elem(0x10, "x", int32(1)));

std::string with_byte(std::string s, std::size_t pos, char c) {
  s[pos] = c;
  return s;
}

// code_payload is the finished string payload, length and terminator included, so that a row can
// pass a broken one, such as a length of 2 over "ab" with no zero. The prefix counts itself:
// str("f") with an empty scope gives 4 + 6 + 5 = 15.
std::string code_w_scope(const std::string& code_payload, const std::string& scope) {
  return le32(static_cast<std::int32_t>(4 + code_payload.size() + scope.size())) + code_payload +
         scope;
}

// The expected text shows which check answered. For the nested rows, the parent has 13 bytes left
// after the name of d, counting its own terminator, so a claimed inner length of 14 overruns it,
// while 11 is one less than kInner really takes. In the old binary row the outer length 6 covers a
// 4-byte inner length and 2 bytes of data, so an inner length of 3 contradicts it.
INSTANTIATE_TEST_SUITE_P(
    Table, DecodeRefusals,
    ::testing::Values(
        DecodeRefusal{"empty input", "", "too short"},
        DecodeRefusal{"three bytes", std::string("\x05\0\0", 3), "too short"},
        DecodeRefusal{"declared 4", std::string("\x04\0\0\0\0", 5), "minimum"},
        DecodeRefusal{"declared negative", le32(-1) + std::string(8, '\0'), "minimum"},
        DecodeRefusal{"declared beyond input", doc(elem(0x0A, "a", "")).substr(0, 7),
                      "exceeds the 7 bytes"},
        DecodeRefusal{"missing terminator", with_byte(doc(elem(0x0A, "a", "")), 7, 'x'),
                      "not terminated"},
        DecodeRefusal{"inner terminator missing",
                      doc(elem(0x03, "d", with_byte(kInner, kInner.size() - 1, 1))),
                      "terminator"},
        DecodeRefusal{"inner length overruns parent",
                      doc(elem(0x03, "d", le32(kInner.size() + 2) + kInner.substr(4))),
                      "corrupt"},
        DecodeRefusal{"inner length too short",
                      doc(elem(0x03, "d", le32(kInner.size() - 1) + kInner.substr(4))),
                      ""},
        DecodeRefusal{"string length overruns", doc(elem(0x02, "s", le32(50) + "ab")), "corrupt"},
        DecodeRefusal{"string length zero", doc(elem(0x02, "s", le32(0) + std::string(1, '\0'))),
                      "corrupt"},
        DecodeRefusal{"string not terminated", doc(elem(0x02, "s", le32(2) + "ab")), "corrupt"},
        DecodeRefusal{"binary overruns", doc(elem(0x05, "b", le32(40) + "\x00" "ab")), "corrupt"},
        DecodeRefusal{"truncated double", doc(elem(0x01, "d", "\0\0\0")), "corrupt"},
        DecodeRefusal{"unknown type", doc(elem(0x14, "u", "")), "unknown element type 0x14"},
        DecodeRefusal{"early terminator", doc(std::string(1, '\0') + elem(0x0A, "a", "")),
                      "terminator"},
        DecodeRefusal{"bad boolean", doc(elem(0x08, "b", "\x02")), "type 0x08"},
        DecodeRefusal{"bad name", doc(elem(0x0A, "\xC0\xAF", "")), "field name"},
        DecodeRefusal{"bad name in array", doc(elem(0x04, "a", doc(elem(0x0A, "\xFF", "")))),
                      "field name"},
        DecodeRefusal{"overlong string", doc(elem(0x02, "s", str("\xC0\x80"))), "string"},
        DecodeRefusal{"surrogate string", doc(elem(0x02, "s", str("\xED\xA0\x80"))), "string"},
        DecodeRefusal{"above U+10FFFF", doc(elem(0x02, "s", str("\xF4\x90\x80\x80"))), "string"},
        DecodeRefusal{"truncated sequence", doc(elem(0x02, "s", str("ab\xE2\x98"))), "string"},
        DecodeRefusal{"bad code", doc(elem(0x0D, "c", str("\xFF"))), "code"},
        DecodeRefusal{"code not terminated", doc(elem(0x0D, "c", le32(2) + "ab")), "corrupt"},
        DecodeRefusal{"namespace not terminated", doc(elem(0x0C, "p", le32(2) + "ab" + kOid)),
                      "corrupt"},
        DecodeRefusal{"short ObjectId", doc(elem(0x07, "i", kOid.substr(0, 11))), "corrupt"},
        DecodeRefusal{"binary old inner length", doc(elem(0x05, "b", le32(6) + "\x02" + le32(3) + "ab")),
                      "corrupt"},
        DecodeRefusal{"bad symbol", doc(elem(0x0E, "y", str("\xFF"))), "symbol"},
        DecodeRefusal{"bad pattern", doc(elem(0x0B, "r", std::string("\xFF\0i\0", 4))),
                      "regular expression"},
        DecodeRefusal{"bad options", doc(elem(0x0B, "r", std::string("a\0\xFF\0", 4))),
                      "options"},
        DecodeRefusal{"bad namespace", doc(elem(0x0C, "p", str("\xFF") + kOid)), "namespace"},
        DecodeRefusal{"bad scoped code",
                      doc(elem(0x0F, "c", code_w_scope(str("\xFF"), doc("")))), "code"},
        DecodeRefusal{"unterminated scoped code",
                      doc(elem(0x0F, "c", code_w_scope(le32(2) + "ab", doc("")))),
                      "not terminated"},
        DecodeRefusal{"bad name in scope",
                      doc(elem(0x0F, "c", code_w_scope(str("f"), doc(elem(0x0A, "\xFF", ""))))),
                      "field name"},
        DecodeRefusal{"scope length mismatch",
                      doc(elem(0x0F, "c", le32(100) + str("f") + doc(""))), "corrupt"}),
    [](const auto& info) { return case_name(info.param.what); });

// Writers store the caller's bytes as they are whenever the decoder says
// encoding would give them back; a wrong "exact" would store bytes that are
// not in normal form, so the answer is checked against the encoder.
struct NotingCase {
  const char* what;
  std::string bytes;
  // The expected answer, written by hand rather than computed.
  bool exact;
};

class NotingDecoder : public testing::TestWithParam<NotingCase> {};

// The flag from decode_document_noting, the result of decodes_exactly and a comparison with a real
// encoding must agree for each row. The table's own expectation is checked on top, so an encoder
// and a flag that go wrong together still fail.
TEST_P(NotingDecoder, SaysExactlyWhenEncodingGivesTheBytesBack) {
  const NotingCase& c = GetParam();
  auto decoded = decode_document_noting(c.bytes);
  ASSERT_TRUE(decoded) << decoded.error().message;
  auto plain = decode_document(c.bytes);
  ASSERT_TRUE(plain);
  EXPECT_TRUE(identical(decoded->document, *plain));
  auto encoded = encode_document(decoded->document);
  ASSERT_TRUE(encoded) << encoded.error().message;
  // Only the declared length is compared, since bytes past it are ignored; the optional holds a
  // value because the decode above succeeded.
  const std::string read(c.bytes.substr(0, static_cast<std::size_t>(*declared_length(c.bytes))));
  EXPECT_EQ(decoded->reencodes_exactly, *encoded == read);
  EXPECT_EQ(decoded->reencodes_exactly, c.exact);
  // The check that builds nothing answers the same.
  EXPECT_EQ(decodes_exactly(c.bytes), c.exact);
}

// Builds n distinct Int32 fields f0, f1, ..., each holding its index, then tail, which must be
// whole elements: it goes in before the terminator and is counted in the length.
std::string many_fields(int n, std::string_view tail) {
  std::string elements;
  for (int i = 0; i < n; ++i) elements += elem(0x10, "f" + std::to_string(i), int32(i));
  return doc(elements + std::string(tail));
}

// Two equal a fields are inexact although no value is lost: 19 bytes decode to one field, which
// encodes to 12. Array keys are written anew from 0 upward, so "0", "2" would come back as "0",
// "1"; eleven elements reach the two-digit key "10".
INSTANTIATE_TEST_SUITE_P(
    Codec, NotingDecoder,
    testing::Values(
        NotingCase{"every type", *encode_document(every_type()), true},
        NotingCase{"empty", doc(""), true},
        NotingCase{"bytes after the declared length", doc(elem(0x10, "a", int32(1))) + "xyz",
                   true},
        NotingCase{"repeated name", doc(elem(0x10, "a", int32(1)) + elem(0x10, "a", int32(2))),
                   false},
        NotingCase{"repeated name with the same value",
                   doc(elem(0x10, "a", int32(1)) + elem(0x10, "a", int32(1))), false},
        NotingCase{"repeated name in a nested document",
                   doc(elem(0x03, "d", doc(elem(0x0A, "x", "") + elem(0x0A, "x", "")))), false},
        NotingCase{"repeated name in an array's document",
                   doc(elem(0x04, "a", doc(elem(0x03, "0", doc(elem(0x0A, "x", "") +
                                                                  elem(0x0A, "x", "")))))),
                   false},
        NotingCase{"repeated name in a scope",
                   doc(elem(0x0F, "c", code_w_scope(str("f"), doc(elem(0x0A, "v", "") +
                                                                    elem(0x0A, "v", ""))))),
                   false},
        NotingCase{"repeated name past the hash map's threshold",
                   many_fields(40, elem(0x10, "f7", int32(0))), false},
        NotingCase{"many distinct names", many_fields(40, ""), true},
        NotingCase{"array keys in order",
                   doc(elem(0x04, "a", doc(elem(0x10, "0", int32(1)) + elem(0x10, "1", int32(2))))),
                   true},
        NotingCase{"array keys swapped",
                   doc(elem(0x04, "a", doc(elem(0x10, "1", int32(1)) + elem(0x10, "0", int32(2))))),
                   false},
        NotingCase{"array key with a leading zero",
                   doc(elem(0x04, "a", doc(elem(0x10, "00", int32(1))))), false},
        NotingCase{"array key that is a name", doc(elem(0x04, "a", doc(elem(0x10, "x", int32(1))))),
                   false},
        NotingCase{"array key empty", doc(elem(0x04, "a", doc(elem(0x10, "", int32(1))))), false},
        NotingCase{"array keys skip one",
                   doc(elem(0x04, "a", doc(elem(0x10, "0", int32(1)) + elem(0x10, "2", int32(2))))),
                   false},
        NotingCase{"nested array keys off",
                   doc(elem(0x04, "a", doc(elem(0x04, "0", doc(elem(0x0A, "1", "")))))), false},
        NotingCase{"array of eleven", *encode_document(Document{{"a", Array(11, Value(Null{}))}}),
                   true},
        NotingCase{"regex options sorted", doc(elem(0x0B, "r", std::string("a\0imx\0", 6))), true},
        NotingCase{"regex options unsorted", doc(elem(0x0B, "r", std::string("a\0xmi\0", 6))),
                   false},
        NotingCase{"old binary", doc(elem(0x05, "b", le32(6) + std::string(1, '\x02') + le32(2) + "hi")),
                   true}),
    [](const auto& info) { return case_name(info.param.what); });

// The prefix is read as little-endian and not judged: fewer than 4 bytes give nullopt, while -2
// comes back as it stands and is left for decode_document to refuse. 0x01020304 has four different
// bytes, so a wrong byte order would show.
TEST(Codec, DeclaredLength) {
  EXPECT_EQ(declared_length(""), std::nullopt);
  EXPECT_EQ(declared_length(std::string("\x05\0\0", 3)), std::nullopt);
  EXPECT_EQ(declared_length(le32(0x01020304)), 0x01020304);
  EXPECT_EQ(declared_length(le32(-2) + "xyz"), -2);
}

}  // namespace
}  // namespace orvandel::core
