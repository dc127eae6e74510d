// $dateAdd, $dateSubtract, $dateDiff, $dateTrunc, $tsSecond, $tsIncrement.
#include "date_cases.hpp"

namespace orvandel::core::testing {
namespace {

const DateCase kDateAddCases[] = {
    {"month clamps the day", "{$dateAdd: {startDate: iso(\"2021-01-31T12:00:00Z\"), unit: \"month\", "
     "amount: 1}}", "iso(\"2021-02-28T12:00:00Z\")"},
    {"quarter", "{$dateAdd: {startDate: iso(\"2021-01-31T12:00:00Z\"), unit: \"quarter\", "
     "amount: 1}}", "iso(\"2021-04-30T12:00:00Z\")"},
    {"year from a leap day", "{$dateAdd: {startDate: iso(\"2020-02-29\"), unit: \"year\", "
     "amount: 1}}", "iso(\"2021-02-28\")"},
    {"subtract a month", "{$dateSubtract: {startDate: iso(\"2021-03-31\"), unit: \"month\", "
     "amount: 1}}", "iso(\"2021-02-28\")"},
    {"subtract a negative amount", "{$dateSubtract: {startDate: iso(\"2021-03-31\"), "
     "unit: \"day\", amount: -1}}", "iso(\"2021-04-01\")"},
    {"fixed units", "[{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"week\", amount: 2}}, "
     "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"hour\", amount: -25}}, "
     "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"millisecond\", amount: 5L}}]",
     "[iso(\"2021-03-28\"), iso(\"2021-03-12T23:00:00Z\"), iso(\"2021-03-14T00:00:00.005Z\")]"},
    {"whole double amount", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"day\", "
     "amount: 2.0}}", "iso(\"2021-03-16\")"},
    {"fractional amount", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"day\", "
     "amount: 1.5}}", nullptr},
    {"Null amount", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"day\", amount: null}}",
     "null"},
    {"missing start date", "{$dateAdd: {unit: \"day\", amount: 1}}", "null"},
    {"Null amount before a bad start date", "{$dateAdd: {startDate: 5, unit: \"day\"}}", "null"},
    {"Null start date before a bad unit", "{$dateAdd: {startDate: null, unit: 1, amount: 1}}",
     "null"},
    {"start date not a date", "{$dateAdd: {startDate: 5, unit: \"day\", amount: 1}}", nullptr},
    {"plural unit", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"days\", amount: 1}}",
     nullptr},
    {"capitalised unit", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"Day\", amount: 1}}",
     nullptr},
    {"Null unit", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: null, amount: 1}}", nullptr},
    {"evaluated unit", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"$u\", amount: 1}}",
     "iso(\"2021-03-15\")", "{u: \"day\"}"},
    {"past the last date", "{$dateAdd: {startDate: iso(\"9999-12-31T23:59:59.999Z\"), "
     "unit: \"millisecond\", amount: 1}}", nullptr},
    {"to the first date", "{$dateSubtract: {startDate: iso(\"0001-01-02\"), unit: \"day\", "
     "amount: 1}}", "iso(\"0001-01-01\")"},
    {"huge double amount", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"day\", "
     "amount: 1e30}}", nullptr},
    {"largest double amount of years", "{$dateAdd: {startDate: iso(\"2021-03-14\"), "
     "unit: \"year\", amount: 1.7e308}}", nullptr},
    {"most negative amount subtracted", "{$dateSubtract: {startDate: iso(\"2021-03-14\"), "
     "unit: \"millisecond\", amount: -9223372036854775808L}}", nullptr},
    {"amount that wraps 64 bits", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"week\", "
     "amount: 30500568904L}}", nullptr},
    {"year beyond 9999", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"year\", "
     "amount: 7979}}", nullptr},
    {"time zone is ignored", "{$dateAdd: {startDate: iso(\"2021-03-14\"), unit: \"day\", "
     "amount: 1, timezone: \"Europe/Paris\"}}", "iso(\"2021-03-15\")"},
    {"start date from a date before the range", "{$dateAdd: {startDate: date(-62135596800001), "
     "unit: \"millisecond\", amount: 1}}", "iso(\"0001-01-01\")"},
    {"not a document", "{$dateAdd: 1}", nullptr},
};

// The rows run through the one DateTable test body, which is defined beside the helpers in
// date_cases.cpp. The tables share that fixture, so each instantiation needs its own prefix.
INSTANTIATE_TEST_SUITE_P(DateAdd, DateTable, ::testing::ValuesIn(kDateAddCases), date_case_name);

// Joins adjacent string literals, so the arguments must themselves be literals, not variables. The
// iso("...") parts are still plain text at this point; with_iso_dates turns them into millisecond
// dates when the row runs.
#define DIFF(from, to, unit) \
  "{$dateDiff: {startDate: iso(\"" from "\"), endDate: iso(\"" to "\"), unit: \"" unit "\"}}"

// Years and months compare calendar fields and floor, so 2021-03-01 back to 2020-02-29 is -2
// years, one day past the anniversary. Quarters count boundaries crossed. Fixed units divide
// elapsed time: -500 ms floors to -1 minute, hour or day, but seconds truncate to 0. The extreme
// instants lie 2^64 - 1 ms apart, more than a signed 64-bit integer holds, yet their difference in
// days, 213503982334, is still expected. A difference too large for 32 bits becomes an Int64: 31
// days are 2,678,400,000 ms. Both dates are evaluated before the Null check, so an undefined end
// date fails even beside a Null start.
const DateCase kDateDiffCases[] = {
    {"year before the anniversary", DIFF("2020-02-29", "2021-02-28", "year"), "0"},
    {"year after the anniversary", DIFF("2020-02-29", "2021-03-01", "year"), "1"},
    {"year backwards counts down to the earlier anniversary",
     DIFF("2021-03-01", "2020-02-29", "year"), "-2"},
    {"year backwards on the anniversary", DIFF("2021-03-01", "2020-03-01", "year"), "-1"},
    {"month by the day of month", DIFF("2021-01-31", "2021-03-01", "month"), "1"},
    {"month ignores the time", DIFF("2021-01-31T23:00:00Z", "2021-02-28T01:00:00Z", "month"),
     "0"},
    {"quarter crossed", DIFF("2021-03-31", "2021-04-01", "quarter"), "1"},
    {"quarter crossed backwards", DIFF("2021-04-01", "2021-03-31", "quarter"), "-1"},
    {"day counts whole periods", DIFF("2021-03-14T23:00:00Z", "2021-03-15T01:00:00Z", "day"),
     "0"},
    {"week over 13 days", DIFF("2021-03-01", "2021-03-14", "week"), "1"},
    {"week backwards", DIFF("2021-03-14", "2021-03-13", "week"), "-1"},
    {"second truncates", DIFF("2021-03-14T00:00:00.500Z", "2021-03-14", "second"), "0"},
    {"minute floors", DIFF("2021-03-14T00:00:00.500Z", "2021-03-14", "minute"), "-1"},
    {"hour floors", DIFF("2021-03-14T00:00:00.500Z", "2021-03-14", "hour"), "-1"},
    {"day floors", DIFF("2021-03-14T00:00:00.500Z", "2021-03-14", "day"), "-1"},
    {"millisecond", DIFF("2021-03-14T00:00:00.500Z", "2021-03-14", "millisecond"), "-500"},
    {"millisecond forwards", DIFF("2021-03-14", "2021-03-14T00:00:01.001Z", "millisecond"),
     "1001"},
    {"large millisecond difference is an Int64",
     DIFF("2021-03-14", "2021-04-14", "millisecond"), "2678400000L"},
    {"hours over 300 years", DIFF("1900-01-01", "2200-01-01", "hour"), nullptr},
    {"days over 300 years", DIFF("1900-01-01", "2200-01-01", "day"), "109573"},
    {"extreme instants in days", "{$dateDiff: {startDate: date(-9223372036854775808), "
     "endDate: date(9223372036854775807), unit: \"day\"}}", "213503982334L"},
    {"extreme instants in years", "{$dateDiff: {startDate: date(-9223372036854775808), "
     "endDate: date(9223372036854775807), unit: \"year\"}}", "584554049"},
    {"extreme instants in milliseconds", "{$dateDiff: {startDate: date(-9223372036854775808), "
     "endDate: date(9223372036854775807), unit: \"millisecond\"}}", nullptr},
    {"Null start date before an unknown unit", "{$dateDiff: {startDate: null, "
     "endDate: iso(\"2021-03-14\"), unit: \"fortnight\"}}", "null"},
    {"without unit", "{$dateDiff: {startDate: iso(\"2021-03-14\"), endDate: iso(\"2021-03-14\")}}",
     nullptr},
    {"without end date", "{$dateDiff: {startDate: iso(\"2021-03-14\"), unit: \"day\"}}", nullptr},
    {"unknown unit", DIFF("2021-03-14", "2021-03-15", "fortnight"), nullptr},
    {"end date not a date", "{$dateDiff: {startDate: iso(\"2021-03-14\"), endDate: 5, "
     "unit: \"day\"}}", nullptr},
    {"end date without a value", "{$dateDiff: {startDate: null, endDate: \"$$x\", unit: \"day\"}}",
     nullptr},
};

#undef DIFF

// A row shows up under its prefix, cleaned label and index, for example
// DateDiff/DateTable.Evaluates/week_over_13_days_9, which is also what a test filter has to match.
// Inserting a row therefore renames the ones after it.
INSTANTIATE_TEST_SUITE_P(DateDiff, DateTable, ::testing::ValuesIn(kDateDiffCases),
                         date_case_name);

// The unit is put in quotes but the bin size is not, so a row can pass 15.0, null or a value with
// the L suffix and have it parsed as that type. Rows that need another date or leave an argument
// out are spelled in full.
#define TRUNC(unit, bin) \
  "{$dateTrunc: {date: iso(\"2021-03-14T09:37:12.345Z\"), unit: \"" unit "\", binSize: " bin "}}"

// Bins of fixed units count from 1970-01-01: 2021-03-14 is day 18700, and 18700 mod 7 = 3 leads
// back to March 11. Weeks count from Monday 1970-01-05. Months, quarters and years count from year
// 1: March 2021 is month 2020 * 12 + 2 = 24242, and 24242 mod 5 = 2 leads back to January. A huge
// bin thus returns the origin itself for later dates, while a day before 1970 falls into a bin
// that starts below the supported range and fails. Null or missing dates give null even without a
// unit.
const DateCase kDateTruncCases[] = {
    {"hour by 5", TRUNC("hour", "5"), "iso(\"2021-03-14T05:00:00Z\")"},
    {"minute by 15", TRUNC("minute", "15"), "iso(\"2021-03-14T09:30:00Z\")"},
    {"second by 10", TRUNC("second", "10"), "iso(\"2021-03-14T09:37:10Z\")"},
    {"millisecond by 100", TRUNC("millisecond", "100"), "iso(\"2021-03-14T09:37:12.300Z\")"},
    {"day by 7 from 1970", TRUNC("day", "7"), "iso(\"2021-03-11\")"},
    {"week starts on Monday", TRUNC("week", "1"), "iso(\"2021-03-08\")"},
    {"month by 5", TRUNC("month", "5"), "iso(\"2021-01-01\")"},
    {"quarter", TRUNC("quarter", "1"), "iso(\"2021-01-01\")"},
    {"quarter by 2 in autumn", "{$dateTrunc: {date: iso(\"2021-11-05\"), unit: \"quarter\", "
     "binSize: 2}}", "iso(\"2021-07-01\")"},
    {"year by 10", TRUNC("year", "10"), "iso(\"2021-01-01\")"},
    {"year by 10 later", "{$dateTrunc: {date: iso(\"2030-06-01\"), unit: \"year\", binSize: 10}}",
     "iso(\"2021-01-01\")"},
    {"default bin size", "{$dateTrunc: {date: iso(\"2021-03-14T09:37:12.345Z\"), unit: \"day\"}}",
     "iso(\"2021-03-14\")"},
    {"before 1970", "{$dateTrunc: {date: iso(\"1969-12-31T23:59:59.999Z\"), unit: \"hour\"}}",
     "iso(\"1969-12-31T23:00:00Z\")"},
    {"week before 1970", "{$dateTrunc: {date: iso(\"1970-01-04\"), unit: \"week\"}}",
     "iso(\"1969-12-29\")"},
    {"whole double bin size", TRUNC("minute", "15.0"), "iso(\"2021-03-14T09:30:00Z\")"},
    {"bin size 0", TRUNC("day", "0"), nullptr},
    {"bin size -1", TRUNC("day", "-1"), nullptr},
    {"bin size 1.5", TRUNC("day", "1.5"), nullptr},
    {"Null bin size", TRUNC("day", "null"), nullptr},
    {"huge bin size of days", TRUNC("day", "1e300"), "iso(\"1970-01-01\")"},
    {"huge bin size of days before 1970", "{$dateTrunc: {date: iso(\"1969-07-20\"), "
     "unit: \"day\", binSize: 1e300}}", nullptr},
    {"huge bin size of years", TRUNC("year", "1e300"), "iso(\"0001-01-01\")"},
    {"huge bin size of weeks", TRUNC("week", "9223372036854775807L"), "iso(\"1970-01-05\")"},
    {"year of a date before the range", "{$dateTrunc: {date: iso(\"0000-06-01\"), "
     "unit: \"year\"}}", nullptr},
    {"day of the largest date", "{$dateTrunc: {date: date(9223372036854775807), unit: \"day\"}}",
     nullptr},
    {"without unit", "{$dateTrunc: {date: iso(\"2021-03-14\")}}", nullptr},
    {"unknown unit", "{$dateTrunc: {date: iso(\"2021-03-14\"), unit: \"decade\"}}", nullptr},
    {"Null date", "{$dateTrunc: {date: null}}", "null"},
    {"missing date", "{$dateTrunc: {unit: \"day\"}}", "null"},
    {"not a date", "{$dateTrunc: {date: \"2021-03-14\", unit: \"day\"}}", nullptr},
};

#undef TRUNC

// Bin sizes that are zero, negative, fractional or Null end in a failure, not in a default of 1;
// only leaving the argument out gives that default.
INSTANTIATE_TEST_SUITE_P(DateTrunc, DateTable, ::testing::ValuesIn(kDateTruncCases),
                         date_case_name);

// Both halves of a timestamp come back as Int64, since 4294967295, the largest unsigned 32-bit
// value, doesn't fit a signed 32-bit result. Null and missing operands give null, whereas a date
// fails: it is not converted to a timestamp. A one-element array written as the operand is taken
// as an array value, not as an argument list, so it fails as well.
const DateCase kTimestampCases[] = {
    {"seconds", "{$tsSecond: ts(4294967295, 7)}", "4294967295L"},
    {"increment", "{$tsIncrement: ts(4294967295, 7)}", "7L"},
    {"from a field", "{$tsIncrement: \"$t\"}", "2L", "{t: ts(1, 2)}"},
    {"of a date", "{$tsSecond: iso(\"2021-03-14\")}", nullptr},
    {"of Null", "{$tsSecond: null}", "null"},
    {"of a missing field", "{$tsIncrement: \"$nope\"}", "null"},
    {"array is not unwrapped", "{$tsSecond: [ts(1, 2)]}", nullptr},
};

// These rows contain no bin or unit, but they share the fixture because it already handles
// failures, documents and iso("...") text in the same way.
INSTANTIATE_TEST_SUITE_P(Timestamps, DateTable, ::testing::ValuesIn(kTimestampCases),
                         date_case_name);

}  // namespace
}  // namespace orvandel::core::testing
