// Building home directories for tests: raw WiredTiger connections (to write
// rows in older layouts or read rows back) and the `wt` command-line tool
// (to create tables the way older builds did).
#pragma once

#include <string>
#include <vector>

#include "core/bson/value.hpp"
#include "wt/connection.hpp"

namespace orvandel::testing {

// A connection on the home with "create"; fails the test when it cannot.
wt::WtConnection raw_connection(const std::string& home);
wt::WtSession raw_session(wt::WtConnection& conn);

// Runs `wt -h HOME args...`; returns the exit code (standard error is kept
// in `err` when given).
int wt_tool(const std::string& home, const std::vector<std::string>& args,
            std::string* err = nullptr);

// The BSON bytes of a document; fails the test when it cannot be encoded.
core::Bytes bson(const core::Document& doc);

}  // namespace orvandel::testing
