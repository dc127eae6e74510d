// $year ... $isoWeekYear, $dateToParts and $dateFromParts.
#include "date_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Checks splitting dates into calendar and ISO week parts, and building dates back from such
// parts. Three tables feed the same DateTable fixture: single-part operators, the operator that
// returns a document of parts, and its inverse. The splitting rows concentrate on time zones and
// instants before 1970, the building rows on carrying, ranges and overflow. In kDoc, early is one
// millisecond before the epoch, and tz holds a valid offset so that a row can show that a "$tz"
// time zone is not looked up.
constexpr const char* kDoc = R"({d: iso("2021-03-14T09:30:00Z"), n: null, s: "x",
  early: iso("1969-12-31T23:59:59.999Z"), tz: "+05:30", arr: [iso("2021-03-14")]})";

// Weeks of $week start on Sunday and the first one at the year's first Sunday: 3 January 2021
// opens week 1, so day 73 is in (73 - 3) / 7 + 1 = 11. ISO weeks start on Monday, week 1 on 4
// January, which leaves the same Sunday in week 10. Instants before 1970 need division that rounds
// down, or -1 ms would not become 23:59:59.999. A document operand counts as the date/timezone
// form only if it has a date key; otherwise it is evaluated as an ordinary expression.
const DateCase kDatePartCases[] = {
    {"year", "{$year: \"$d\"}", "2021", kDoc},
    {"month", "{$month: \"$d\"}", "3", kDoc},
    {"day of month", "{$dayOfMonth: \"$d\"}", "14", kDoc},
    {"hour minute second millisecond",
     "[{$hour: \"$early\"}, {$minute: \"$early\"}, {$second: \"$early\"}, "
     "{$millisecond: \"$early\"}]", "[23, 59, 59, 999]", kDoc},
    {"week", "{$week: \"$d\"}", "11", kDoc},
    {"day of year", "{$dayOfYear: \"$d\"}", "73", kDoc},
    {"day of week of a Sunday", "{$dayOfWeek: \"$d\"}", "1", kDoc},
    {"iso week", "{$isoWeek: \"$d\"}", "10", kDoc},
    {"iso day of week of a Sunday", "{$isoDayOfWeek: \"$d\"}", "7", kDoc},
    {"iso week-year at the turn of a year", "{$isoWeekYear: iso(\"2021-01-01\")}", "2020"},
    {"year of the first instant before 1970", "{$year: \"$early\"}", "1969", kDoc},
    {"year of the largest date", "{$year: date(9223372036854775807)}", "292278994"},
    {"iso week of the largest date", "{$isoWeek: date(9223372036854775807)}", nullptr},
    {"document form in UTC", "{$hour: {date: \"$d\"}}", "9", kDoc},
    {"fixed offset", "{$hour: {date: \"$d\", timezone: \"+05:30\"}}", "15", kDoc},
    {"negative offset moves the day", "{$dayOfMonth: {date: \"$d\", timezone: \"-10:00\"}}",
     "13", kDoc},
    {"zone name after the change to summer time",
     "{$hour: {date: \"$d\", timezone: \"America/New_York\"}}", "5", kDoc},
    {"zone name in winter", "{$hour: {date: iso(\"2021-01-14T09:30:00Z\"), "
     "timezone: \"America/New_York\"}}", "4"},
    {"zone name after its file's last transition",
     "{$hour: {date: iso(\"2045-07-01T12:00:00Z\"), timezone: \"Europe/Berlin\"}}", "14"},
    {"Null time zone is UTC", "{$hour: {date: \"$d\", timezone: null}}", "9", kDoc},
    {"numeric time zone", "{$hour: {date: \"$d\", timezone: 5}}", nullptr, kDoc},
    {"time zone is not evaluated", "{$hour: {date: \"$d\", timezone: \"$tz\"}}", nullptr, kDoc},
    {"unknown zone", "{$hour: {date: \"$d\", timezone: \"Mars/Olympus\"}}", nullptr, kDoc},
    {"lower-case zone name", "{$hour: {date: \"$d\", timezone: \"america/new_york\"}}", nullptr,
     kDoc},
    {"Null date ignores a bad zone", "{$hour: {date: null, timezone: 5}}", "null"},
    {"other keys are ignored", "{$hour: {date: \"$d\", format: 1}}", "9", kDoc},
    {"document without date is an expression", "{$hour: {timezone: \"UTC\"}}", nullptr},
    {"one-element array", "{$month: \"$arr\"}", nullptr, kDoc},
    {"array literal", "{$month: [iso(\"2021-03-14\")]}", nullptr},
    {"Null field", "{$month: \"$n\"}", "null", kDoc},
    {"missing field", "{$month: \"$nope\"}", "null", kDoc},
    {"string", "{$month: \"$s\"}", nullptr, kDoc},
    {"timestamp", "{$month: ts(1, 1)}", nullptr},
    {"operand without a value", "{$month: \"$$nope\"}", nullptr},
};

// The prefix must differ from those of the other instantiations of DateTable in this file, since
// GoogleTest builds the full test name from prefix, fixture and row name.
INSTANTIATE_TEST_SUITE_P(DateParts, DateTable, ::testing::ValuesIn(kDatePartCases),
                         date_case_name);

// The iso8601 flag swaps the year, month and day for week fields: 2023-01-01 is a Sunday and so
// belongs to day 7 of week 52 of 2022. A missing or Null date is answered first, which is why a
// bad zone and a bad flag beside it still give Null. With a real date either of them leaves no
// value, and the flag must be a boolean, not the string "true". Year 0 can be split here although
// $dateFromParts refuses to build it.
const DateCase kDateToPartsCases[] = {
    {"calendar form", "{$dateToParts: {date: iso(\"2021-03-14T09:30:05.007Z\")}}",
     "{year: 2021, month: 3, day: 14, hour: 9, minute: 30, second: 5, millisecond: 7}"},
    {"iso form", "{$dateToParts: {date: iso(\"2023-01-01\"), iso8601: true}}",
     "{isoWeekYear: 2022, isoWeek: 52, isoDayOfWeek: 7, hour: 0, minute: 0, second: 0, "
     "millisecond: 0}"},
    {"iso8601 false", "{$dateToParts: {date: iso(\"2023-01-01\"), iso8601: false}}",
     "{year: 2023, month: 1, day: 1, hour: 0, minute: 0, second: 0, millisecond: 0}"},
    {"zone moves the date", "{$dateToParts: {date: iso(\"2021-03-14T20:00:00Z\"), "
     "timezone: \"Asia/Tokyo\"}}",
     "{year: 2021, month: 3, day: 15, hour: 5, minute: 0, second: 0, millisecond: 0}"},
    {"before 1970", "{$dateToParts: {date: date(-1)}}",
     "{year: 1969, month: 12, day: 31, hour: 23, minute: 59, second: 59, millisecond: 999}"},
    {"year 0", "{$dateToParts: {date: iso(\"0000-03-01\")}}",
     "{year: 0, month: 3, day: 1, hour: 0, minute: 0, second: 0, millisecond: 0}"},
    {"empty document", "{$dateToParts: {}}", "null"},
    {"Null date before a bad zone and flag",
     "{$dateToParts: {date: null, timezone: 1, iso8601: \"x\"}}", "null"},
    {"iso8601 as a string", "{$dateToParts: {date: iso(\"2023-01-01\"), iso8601: \"true\"}}",
     nullptr},
    {"iso8601 without a value", "{$dateToParts: {date: iso(\"2023-01-01\"), iso8601: \"$$x\"}}",
     nullptr},
    {"bad zone before the flag", "{$dateToParts: {date: iso(\"2023-01-01\"), timezone: 1, "
     "iso8601: true}}", nullptr},
    {"not a document", "{$dateToParts: iso(\"2023-01-01\")}", nullptr},
    {"not a date", "{$dateToParts: {date: 5}}", nullptr},
    {"iso form out of its range", "{$dateToParts: {date: date(9223372036854775807), "
     "iso8601: true}}", nullptr},
};

// Same fixture and naming function as the other tables, so a row added above needs nothing more
// than its label, expression and expected text.
INSTANTIATE_TEST_SUITE_P(DateToParts, DateTable, ::testing::ValuesIn(kDateToPartsCases),
                         date_case_name);

// Parts outside their usual range carry: month -13 of 2020 is 14 months before January 2020, so
// November 2018, and day 0 of March is 29 February. The year range is checked after the months
// carry but before the days do, so month 13 of 9999 gives no value while 32 December 9999 gives
// 10000-01-01. An isoWeekYear key selects the ISO form even beside year. A part without a value
// beats a Null part, and a Null part beats a missing year. Sums that leave 64 bits give no value
// instead of wrapping.
const DateCase kDateFromPartsCases[] = {
    {"year alone", "{$dateFromParts: {year: 2020}}", "iso(\"2020-01-01\")"},
    {"all parts", "{$dateFromParts: {year: 2021, month: 3, day: 14, hour: 9, minute: 30, "
     "second: 5, millisecond: 7}}", "iso(\"2021-03-14T09:30:05.007Z\")"},
    {"month 14 carries", "{$dateFromParts: {year: 2020, month: 14}}", "iso(\"2021-02-01\")"},
    {"month 0", "{$dateFromParts: {year: 2020, month: 0}}", "iso(\"2019-12-01\")"},
    {"month -13", "{$dateFromParts: {year: 2020, month: -13}}", "iso(\"2018-11-01\")"},
    {"day 0", "{$dateFromParts: {year: 2020, month: 3, day: 0}}", "iso(\"2020-02-29\")"},
    {"hour 25", "{$dateFromParts: {year: 2020, hour: 25}}", "iso(\"2020-01-02T01:00:00Z\")"},
    {"negative millisecond", "{$dateFromParts: {year: 2020, millisecond: -1}}",
     "iso(\"2019-12-31T23:59:59.999Z\")"},
    {"year 10000", "{$dateFromParts: {year: 10000}}", nullptr},
    {"year 0", "{$dateFromParts: {year: 0}}", nullptr},
    {"year 9999 month 13", "{$dateFromParts: {year: 9999, month: 13}}", nullptr},
    {"day past the range", "{$dateFromParts: {year: 9999, month: 12, day: 32}}",
     "iso(\"10000-01-01\")"},
    {"iso week-year alone", "{$dateFromParts: {isoWeekYear: 2021}}", "iso(\"2021-01-04\")"},
    {"iso week 53 day 7", "{$dateFromParts: {isoWeekYear: 2020, isoWeek: 53, isoDayOfWeek: 7}}",
     "iso(\"2021-01-03\")"},
    {"iso week 0 day 0", "{$dateFromParts: {isoWeekYear: 2021, isoWeek: 0, isoDayOfWeek: 0}}",
     "iso(\"2020-12-27\")"},
    {"iso keys win over year", "{$dateFromParts: {year: 1990, month: 5, isoWeekYear: 2021}}",
     "iso(\"2021-01-04\")"},
    {"iso week without week-year", "{$dateFromParts: {isoWeek: 5}}", nullptr},
    {"iso week-year 10000", "{$dateFromParts: {isoWeekYear: 10000}}", nullptr},
    {"fixed offset", "{$dateFromParts: {year: 2020, timezone: \"+05:30\"}}",
     "iso(\"2019-12-31T18:30:00Z\")"},
    {"UTC name", "{$dateFromParts: {year: 2020, timezone: \"GMT\"}}", "iso(\"2020-01-01\")"},
    {"Null time zone", "{$dateFromParts: {year: 2020, timezone: null}}", "iso(\"2020-01-01\")"},
    {"zone name", "{$dateFromParts: {year: 2020, timezone: \"Europe/Paris\"}}", nullptr},
    {"numeric time zone", "{$dateFromParts: {year: 2020, timezone: 1}}", nullptr},
    {"whole double year", "{$dateFromParts: {year: 2020.0}}", "iso(\"2020-01-01\")"},
    {"fractional year", "{$dateFromParts: {year: 2020.5}}", nullptr},
    {"NaN hour", "{$dateFromParts: {year: 2020, hour: NaN}}", nullptr},
    {"string month", "{$dateFromParts: {year: 2020, month: \"1\"}}", nullptr},
    {"Int64 parts", "{$dateFromParts: {year: 2020L, day: 3L}}", "iso(\"2020-01-03\")"},
    {"Null year", "{$dateFromParts: {year: null}}", "null"},
    {"Null hour before a missing year", "{$dateFromParts: {month: 1, hour: null}}", "null"},
    {"month alone", "{$dateFromParts: {month: 1}}", nullptr},
    {"hour without a value before a Null year", "{$dateFromParts: {year: null, hour: \"$$x\"}}",
     nullptr},
    {"parts are evaluated", "{$dateFromParts: {year: {$add: [2000, 21]}, month: \"$m\"}}",
     "iso(\"2021-04-01\")", "{m: 4}"},
    {"huge day leaves the 64-bit range",
     "{$dateFromParts: {year: 2020, day: 9223372036854775807L}}", nullptr},
    {"huge parts that cancel", "{$dateFromParts: {year: 2020, hour: 9223372036854775807L, "
     "minute: -9223372036854775807L}}", nullptr},
    {"huge double saturates", "{$dateFromParts: {year: 2020, millisecond: 1e300}}", nullptr},
    {"not a document", "{$dateFromParts: 2020}", nullptr},
};

// Rows with a timezone run without a zone database lookup succeeding: fixed offsets and UTC names
// are accepted, while Europe/Paris is expected to give no value.
INSTANTIATE_TEST_SUITE_P(DateFromParts, DateTable, ::testing::ValuesIn(kDateFromPartsCases),
                         date_case_name);

}  // namespace
}  // namespace orvandel::core::testing
