/*
 * Opens raw WiredTiger connections and sessions, runs the wt tool as a child process and encodes
 * documents for tests. A failed open or encoding is thrown as std::runtime_error with the error's
 * text, so callers get the plain value; wt_tool hands back the exit code instead.
 */
#include "homes.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "child_process.hpp"
#include "core/bson/codec.hpp"

namespace orvandel::testing {

wt::WtConnection raw_connection(const std::string& home) {
  auto conn = wt::WtConnection::open(home, "create");
  if (!conn) throw std::runtime_error("raw connection failed: " + conn.error().display());
  return std::move(*conn);
}

wt::WtSession raw_session(wt::WtConnection& conn) {
  auto session = conn.open_session();
  if (!session) throw std::runtime_error("raw session failed: " + session.error().display());
  return std::move(*session);
}

int wt_tool(const std::string& home, const std::vector<std::string>& args, std::string* err) {
  std::vector<std::string> argv = {"/usr/bin/wt", "-h", home};
  argv.insert(argv.end(), args.begin(), args.end());
  // With no changes given, the tool gets the parent's environment without its ORVANDEL_ variables.
  ChildOutput out = run_child(argv, {});
  if (err != nullptr) *err = out.err;
  return out.exit_code;
}

core::Bytes bson(const core::Document& doc) {
  auto bytes = core::encode_document(doc);
  if (!bytes) throw std::runtime_error("encode failed: " + bytes.error().message);
  return std::move(*bytes);
}

}  // namespace orvandel::testing
