// Corrupted inputs: the decoder must refuse or accept each without a crash
// (the sanitizer build watches the reads), and whatever it accepts must write
// back to bytes that read back as the same document.
#include <gtest/gtest.h>

#include <random>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"

namespace orvandel::core {
namespace {

// The fields cover many element types, so that edits land on length prefixes, type bytes, nested
// documents and fixed-size payloads alike. The null and the int64 sit inside the nested array.
Bytes seed_document() {
  ObjectId id;
  id.bytes.fill(7);
  const Document d{
      {"d", 2.5},
      {"s", "t\xC3\xA9xt"},
      {"o", Document{{"x", std::int32_t{1}}, {"y", Array{std::int64_t{2}, Null{}}}}},
      {"b", Binary{2, "ab"}},
      {"u", Undefined{}},
      {"i", id},
      {"t", true},
      {"dt", DateTime{5}},
      {"r", Regex{"p", "i"}},
      {"p", DbPointer{"n.c", id}},
      {"c", JavaScriptCode{"f"}},
      {"y", Symbol{"s"}},
      {"w", JavaScriptCodeWithScope{"g", Document{{"k", std::int32_t{3}}}}},
      {"ts", Timestamp{1, 2}},
      {"dec", Decimal128{1, 0x3040000000000000ull}},
      {"mn", MinKey{}},
      {"mx", MaxKey{}},
  };
  return *encode_document(d);
}

TEST(BsonMutations, DecoderNeverMisreadsCorruptedBytes) {
  const Bytes seed = seed_document();
  // The fixed seed repeats the same edits on each run, so a failing round can be reproduced.
  std::mt19937 rng(20240601);
  int accepted = 0;
  for (int round = 0; round < 20000; ++round) {
    Bytes bytes = seed;
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      const std::size_t pos = rng() % bytes.size();
      switch (rng() % 4) {
        case 0: bytes[pos] = static_cast<char>(rng()); break;
        case 1: bytes[pos] = static_cast<char>(bytes[pos] ^ (1 << (rng() % 8))); break;
        // The erase stops at the end of the string when fewer bytes remain than were asked for.
        case 2: bytes.erase(pos, 1 + rng() % 4); break;
        default: bytes.insert(pos, 1, static_cast<char>(rng())); break;
      }
      // This break leaves the edit loop, since the next modulo by the size would divide by zero.
      if (bytes.empty()) break;
    }
    auto decoded = decode_document(bytes);
    if (!decoded) continue;
    ++accepted;
    auto encoded = encode_document(*decoded);
    ASSERT_TRUE(encoded) << encoded.error().message;
    auto again = decode_document(*encoded);
    ASSERT_TRUE(again) << again.error().message;
    // A corrupted double can become NaN, which is unequal to itself under ==, so the round trip is
    // judged with identical.
    ASSERT_TRUE(identical(*again, *decoded)) << debug_text(*decoded);
  }
  // Without this, a decoder that refused everything would pass.
  EXPECT_GT(accepted, 0);
}

}  // namespace
}  // namespace orvandel::core
