// Every binary vector of the public BSON corpus.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "core/bson/codec.hpp"
#include "core/bson/text.hpp"
#include "tests/cpp/core/bson/bson_bytes.hpp"

namespace orvandel::core {
namespace {

// A valid vector must decode and re-encode to the canonical bytes. A decode error has no canonical
// form to compare with.
struct CorpusCase {
  std::string name;  // "file: description"
  std::string bytes;
  std::string canonical;  // empty for a decode error
  bool accepted;
};

// The reader accepts and ignores bytes after a document's declared length,
// so this refusal of the corpus is an acceptance here.
constexpr std::string_view kTrailingBytesCase =
    "Stated length less than byte count, with garbage after envelope";

// A "valid" entry yields one case from its canonical bytes and, if present, a second from its
// degenerate bytes. Both expect the canonical output, so re-encoding must normalise the degenerate
// form. A corpus file without one of the two lists contributes an empty array instead of throwing.
std::vector<CorpusCase> load_corpus() {
  std::ifstream in(ORVANDEL_TEST_DATA_DIR "/bson-corpus.json");
  const auto json = nlohmann::json::parse(in);
  std::vector<CorpusCase> cases;
  for (const auto& [file, body] : json.at("files").items()) {
    for (const auto& c : body.value("valid", nlohmann::json::array())) {
      const std::string canonical = test::from_hex(c.at("canonical_bson").get<std::string>());
      const std::string name = file + ": " + c.at("description").get<std::string>();
      cases.push_back({name, canonical, canonical, true});
      if (c.contains("degenerate_bson")) {
        cases.push_back({name + " (degenerate)",
                         test::from_hex(c.at("degenerate_bson").get<std::string>()), canonical,
                         true});
      }
    }
    for (const auto& c : body.value("decodeErrors", nlohmann::json::array())) {
      const std::string description = c.at("description").get<std::string>();
      // The empty canonical makes the test skip the re-encoding check, which matters for the one
      // case here that is accepted.
      cases.push_back({file + ": " + description, test::from_hex(c.at("bson").get<std::string>()),
                       "", description == kTrailingBytesCase});
    }
  }
  return cases;
}

TEST(BsonCorpus, EveryVector) {
  const auto cases = load_corpus();
  // A nearly empty corpus would otherwise pass without testing anything.
  ASSERT_GT(cases.size(), 150u);
  int accepted = 0, refused = 0;
  for (const CorpusCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = decode_document(c.bytes);
    if (!c.accepted) {
      // A wrong acceptance is recorded and the loop goes on, while a wrong refusal below ends the
      // test, because the later steps dereference the result.
      if (decoded) {
        ADD_FAILURE() << "accepted: " << debug_text(*decoded);
      } else {
        EXPECT_FALSE(decoded.error().message.empty());
      }
      ++refused;
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message;
    ++accepted;
    debug_text(*decoded);  // must render every type without failing
    if (c.canonical.empty()) continue;
    auto encoded = encode_document(*decoded);
    ASSERT_TRUE(encoded) << encoded.error().message;
    EXPECT_EQ(*encoded, c.canonical);
  }
  EXPECT_GT(refused, 35);
  EXPECT_GT(accepted, 100);
}

}  // namespace
}  // namespace orvandel::core
