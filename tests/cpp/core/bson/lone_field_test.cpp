// The quick read of {name: integer} must agree with the decoder: it reads the
// value the decoder reads, and it reads nothing the decoder would refuse or
// read differently.
#include "core/bson/lone_field.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "tests/cpp/core/bson/bson_bytes.hpp"

namespace orvandel::core {
namespace {

// Whatever the quick read accepts, the decoder reads as exactly {"v": value}.
void expect_agrees_with_decoder(std::string_view bytes) {
  const auto quick = lone_integer_field(bytes, "v");
  if (!quick) return;
  const auto decoded = decode_document(bytes);
  ASSERT_TRUE(decoded.has_value()) << debug_quote(bytes);
  ASSERT_EQ(decoded->size(), 1u) << debug_quote(bytes);
  EXPECT_EQ(decoded->at(0).name, "v");
  EXPECT_EQ(decoded->at(0).value, *quick) << debug_quote(bytes);
}

TEST(LoneIntegerField, ReadsEncodedIntegers) {
  for (const Value& v : {Value(std::int32_t{0}), Value(std::int32_t{-1}), Value(std::int32_t{7}),
                         Value(std::numeric_limits<std::int32_t>::min()),
                         Value(std::numeric_limits<std::int32_t>::max()), Value(std::int64_t{0}),
                         Value(std::int64_t{-5}), Value(std::numeric_limits<std::int64_t>::min()),
                         Value(std::numeric_limits<std::int64_t>::max())}) {
    Bytes bytes = *encode_document(Document{{"v", v}});
    ASSERT_EQ(lone_integer_field(bytes, "v"), v) << debug_text(v);
    EXPECT_EQ(lone_integer_field(bytes + "trailing", "v"), v) << debug_text(v);
    EXPECT_EQ(lone_integer_field(bytes, "w"), std::nullopt);
    EXPECT_EQ(lone_integer_field(bytes.substr(0, bytes.size() - 1), "v"), std::nullopt);
  }
}

TEST(LoneIntegerField, LeavesEverythingElseToTheDecoder) {
  using namespace test;
  const std::string others[] = {
      "",
      doc(""),
      doc(elem(0x01, "v", std::string(8, '\0'))),                   // a double
      doc(elem(0x02, "v", str("abc"))),                             // a string
      doc(elem(0x10, "vv", le32(1))),                               // another name
      doc(elem(0x10, "", le32(1))),                                 // empty name
      doc(elem(0x10, "v", le32(1)) + elem(0x10, "w", le32(2))),     // a second field
      doc(elem(0x10, "v", le32(1)) + elem(0x10, "v", le32(2))),     // a repeated name
      le32(13) + elem(0x10, "v", le32(1)) + std::string(2, '\0'),   // wrong length
      le32(11) + elem(0x10, "v", le32(1)) + std::string(1, '\0'),   // wrong length
      le32(12) + elem(0x10, "v", le32(1)) + std::string(1, '\x01'), // no terminator
      le32(16) + elem(0x12, "v", le32(1)) + std::string(1, '\0'),   // truncated int64
  };
  for (const std::string& bytes : others) {
    EXPECT_EQ(lone_integer_field(bytes, "v"), std::nullopt) << debug_quote(bytes);
  }
}

// Every single-byte change and truncation of the two well-formed shapes.
TEST(LoneIntegerField, MutatedBytesAgreeWithTheDecoder) {
  for (const Value& v : {Value(std::int32_t{0x01020304}), Value(std::int64_t{-2})}) {
    const Bytes good = *encode_document(Document{{"v", v}});
    for (std::size_t i = 0; i < good.size(); ++i) {
      for (int b = 0; b < 256; ++b) {
        Bytes bytes = good;
        bytes[i] = static_cast<char>(b);
        expect_agrees_with_decoder(bytes);
      }
      expect_agrees_with_decoder(good.substr(0, i));
    }
  }
}

}  // namespace
}  // namespace orvandel::core
