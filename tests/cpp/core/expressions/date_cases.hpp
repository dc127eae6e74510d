// Table-driven tests of the date operators. Cases are written like those of
// expr_cases.hpp, with one more constructor: iso("2021-03-14T09:30:05.007Z")
// stands for the DateTime of that UTC instant (the date alone, or minutes
// without seconds, may be written too). The instants are computed with
// std::chrono, independently of the calendar code under test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace orvandel::core::testing {

// Milliseconds since the epoch of "YYYY-MM-DD[THH:MM[:SS[.mmm]]][Z]"
// (years of four or more digits). Throws std::invalid_argument otherwise.
std::int64_t iso_ms(std::string_view text);

// `text` with every iso("...") replaced by date(ms).
std::string with_iso_dates(std::string_view text);

struct DateCase {
  const char* label;
  const char* expr;
  const char* expected;  // null: no value
  const char* doc = "{}";
};

std::ostream& operator<<(std::ostream& os, const DateCase& c);

class DateTable : public ::testing::TestWithParam<DateCase> {};

std::string date_case_name(const ::testing::TestParamInfo<DateCase>& info);

}  // namespace orvandel::core::testing
