// $dateToString and $dateFromString.
#include "date_cases.hpp"

namespace orvandel::core::testing {
namespace {

// Checks turning dates into text and text into dates by evaluating rows of expressions written as
// strings. Each row names an expression, the value it must give and, when it reads fields, the
// document to read them from. An expected "null" is a real Null result, while a null pointer means
// the expression gives no value at all, so the two must not be swapped. Both tables run on the
// shared DateTable fixture, and kDoc serves the rows that read a field: d is a Sunday with
// non-zero seconds and milliseconds, and n is Null.
constexpr const char* kDoc = R"({d: iso("2021-03-14T09:30:05.007Z"), n: null})";

// A time zone shifts the printed fields, but the Z of the default format is plain text:
// 09:30:05.007 at +05:30 prints 15:00:05.007Z. New York is already four hours behind at this
// instant, hence 05:30. %j gives 31 + 28 + 14 = 073, and Sunday is 7 for %u but 1 for %w. The year
// must have four digits after the shift: 0999-12-31T23:00Z gives no value in UTC, yet prints as
// year 1000 at +01:00. A Null date wins over a bad format, while a Null format with a real date
// gives no value.
const DateCase kDateToStringCases[] = {
    {"default format", "{$dateToString: {date: \"$d\"}}", "\"2021-03-14T09:30:05.007Z\"", kDoc},
    {"fixed offset keeps the literal Z", "{$dateToString: {date: \"$d\", timezone: \"+05:30\"}}",
     "\"2021-03-14T15:00:05.007Z\"", kDoc},
    {"zone name", "{$dateToString: {date: \"$d\", timezone: \"America/New_York\", "
     "format: \"%H:%M\"}}", "\"05:30\"", kDoc},
    {"day of year and weekdays", "{$dateToString: {date: \"$d\", format: \"%j %u %w\"}}",
     "\"073 7 1\"", kDoc},
    {"percent sign", "{$dateToString: {date: \"$d\", format: \"%Y-%m-%d%%\"}}",
     "\"2021-03-14%\"", kDoc},
    {"text around specifiers and other scripts",
     "{$dateToString: {date: \"$d\", format: \"le %d/%m é %S\"}}", "\"le 14/03 é 05\"", kDoc},
    {"empty format", "{$dateToString: {date: \"$d\", format: \"\"}}", "\"\"", kDoc},
    {"padding", "{$dateToString: {date: iso(\"1001-02-03T04:05:06.007Z\"), "
     "format: \"%Y %m %d %H %M %S %L %j\"}}", "\"1001 02 03 04 05 06 007 034\""},
    {"format ending in a lone percent", "{$dateToString: {date: \"$d\", format: \"%Y%\"}}",
     nullptr, kDoc},
    {"unknown specifier", "{$dateToString: {date: \"$d\", format: \"%q\"}}", nullptr, kDoc},
    {"percent before a multi-byte character", "{$dateToString: {date: \"$d\", format: \"%é\"}}",
     nullptr, kDoc},
    {"Null format", "{$dateToString: {date: \"$d\", format: null}}", nullptr, kDoc},
    {"format is not evaluated", "{$dateToString: {date: \"$d\", format: {$concat: [\"%Y\"]}}}",
     nullptr, kDoc},
    {"local year 999", "{$dateToString: {date: iso(\"0999-12-31T23:00:00Z\")}}", nullptr},
    {"local year 1000 through the zone", "{$dateToString: {date: iso(\"0999-12-31T23:00:00Z\"), "
     "timezone: \"+01:00\"}}", "\"1000-01-01T00:00:00.000Z\""},
    {"local year 10000", "{$dateToString: {date: iso(\"9999-12-31T23:00:00Z\"), "
     "timezone: \"+01:00\"}}", nullptr},
    {"Null date whatever the format", "{$dateToString: {date: \"$n\", format: 5}}", "null", kDoc},
    {"missing field is a Null date", "{$dateToString: {date: \"$nope\"}}", "null", kDoc},
    {"without date", "{$dateToString: {format: \"%Y\"}}", nullptr},
    {"not a date", "{$dateToString: {date: 5}}", nullptr},
    {"unknown zone", "{$dateToString: {date: \"$d\", timezone: \"Nowhere\"}}", nullptr, kDoc},
    {"onNull is not read", "{$dateToString: {date: null, onNull: \"x\"}}", "null"},
};

// ValuesIn copies the rows, but their strings remain pointers, which works because they all point
// to literals that live as long as the program. GoogleTest requires the names from date_case_name
// to be unique within one instantiation and to use only characters valid in a test name. The
// DateToString prefix keeps these rows apart from the other table on the same fixture and can be
// used to filter them.
INSTANTIATE_TEST_SUITE_P(DateToString, DateTable, ::testing::ValuesIn(kDateToStringCases),
                         date_case_name);

// Without a format the text must be strict: two-digit parts, upper-case T and Z, no fraction. A
// written offset or Z beats the timezone key, so 09:30:05-05:30 is 15:00:05Z even with timezone
// +01:00. The range is tested after the offset: 0001-01-01T00:30+00:30 is exactly the first
// instant, +00:31 falls a minute before it. With a format, absent parts default to
// 1900-01-01T00:00:00, letters match in any case and "123" under %H%M splits as 12 and 3. %y maps
// 69 to 1969 but 68 to 2068.
const DateCase kDateFromStringCases[] = {
    {"date alone", "{$dateFromString: {dateString: \"2021-03-14\"}}", "iso(\"2021-03-14\")"},
    {"date alone with an offset", "{$dateFromString: {dateString: \"2021-03-14\", "
     "timezone: \"+05:30\"}}", "iso(\"2021-03-13T18:30:00Z\")"},
    {"local time", "{$dateFromString: {dateString: \"2021-03-14T09:30:05\", "
     "timezone: \"-01:00\"}}", "iso(\"2021-03-14T10:30:05Z\")"},
    {"Z ignores the time zone", "{$dateFromString: {dateString: \"2021-03-14T09:30:05Z\", "
     "timezone: \"+05:30\"}}", "iso(\"2021-03-14T09:30:05Z\")"},
    {"written positive offset", "{$dateFromString: {dateString: \"2021-03-14T09:30:05+05:30\"}}",
     "iso(\"2021-03-14T04:00:05Z\")"},
    {"written negative offset", "{$dateFromString: {dateString: \"2021-03-14T09:30:05-05:30\", "
     "timezone: \"+01:00\"}}", "iso(\"2021-03-14T15:00:05Z\")"},
    {"fraction", "{$dateFromString: {dateString: \"2021-03-14T09:30:05.007Z\"}}", nullptr},
    {"blank instead of T", "{$dateFromString: {dateString: \"2021-03-14 09:30:05\"}}", nullptr},
    {"lower-case t", "{$dateFromString: {dateString: \"2021-03-14t09:30:05\"}}", nullptr},
    {"lower-case z", "{$dateFromString: {dateString: \"2021-03-14T09:30:05z\"}}", nullptr},
    {"no such day", "{$dateFromString: {dateString: \"2021-02-29\"}}", nullptr},
    {"leap day", "{$dateFromString: {dateString: \"2020-02-29\"}}", "iso(\"2020-02-29\")"},
    {"one-digit month", "{$dateFromString: {dateString: \"2021-3-14\"}}", nullptr},
    {"hour 24", "{$dateFromString: {dateString: \"2021-03-14T24:00:00\"}}", nullptr},
    {"offset without its colon", "{$dateFromString: {dateString: \"2021-03-14T09:30:05+0530\"}}",
     nullptr},
    {"offset hour 24", "{$dateFromString: {dateString: \"2021-03-14T09:30:05+24:00\"}}", nullptr},
    {"year 0", "{$dateFromString: {dateString: \"0000-06-01\"}}", nullptr},
    {"first instant of the range with an offset",
     "{$dateFromString: {dateString: \"0001-01-01T00:30:00+00:30\"}}", "iso(\"0001-01-01\")"},
    {"before the range through an offset",
     "{$dateFromString: {dateString: \"0001-01-01T00:30:00+00:31\"}}", nullptr},
    {"signed digits", "{$dateFromString: {dateString: \"2021-03-+4\"}}", nullptr},
    {"empty string", "{$dateFromString: {dateString: \"\"}}", nullptr},
    {"format day month year", "{$dateFromString: {dateString: \"14/03/2021\", "
     "format: \"%d/%m/%Y\"}}", "iso(\"2021-03-14\")"},
    {"format with one-digit parts", "{$dateFromString: {dateString: \"4/3/2021\", "
     "format: \"%d/%m/%Y\"}}", "iso(\"2021-03-04\")"},
    {"format day with a leading blank", "{$dateFromString: {dateString: \" 4/3/2021\", "
     "format: \"%d/%m/%Y\"}}", "iso(\"2021-03-04\")"},
    {"format whitespace run", "{$dateFromString: {dateString: \"2021   03\", format: \"%Y %m\"}}",
     "iso(\"2021-03-01\")"},
    {"format whitespace of other kinds", "{$dateFromString: {dateString: \"2021\\t\u3000 03\", "
     "format: \"%Y\u00a0 %m\"}}", "iso(\"2021-03-01\")"},
    {"format letters match in any case", "{$dateFromString: {dateString: \"2021-03-14t09\", "
     "format: \"%Y-%m-%dT%H\"}}", "iso(\"2021-03-14T09:00:00Z\")"},
    {"format without a year", "{$dateFromString: {dateString: \"7:05\", format: \"%H:%M\"}}",
     "iso(\"1900-01-01T07:05:00Z\")"},
    {"two-digit parts prefer two digits", "{$dateFromString: {dateString: \"123\", "
     "format: \"%H%M\"}}", "iso(\"1900-01-01T12:03:00Z\")"},
    {"two-digit year 69", "{$dateFromString: {dateString: \"69\", format: \"%y\"}}",
     "iso(\"1969-01-01\")"},
    {"two-digit year 68", "{$dateFromString: {dateString: \"68\", format: \"%y\"}}",
     "iso(\"2068-01-01\")"},
    {"day of year 366 in a leap year", "{$dateFromString: {dateString: \"2020 366\", "
     "format: \"%Y %j\"}}", "iso(\"2020-12-31\")"},
    {"day of year 366 in a common year", "{$dateFromString: {dateString: \"2021 366\", "
     "format: \"%Y %j\"}}", nullptr},
    {"day of year with a month", "{$dateFromString: {dateString: \"2021 32 2\", "
     "format: \"%Y %j %m\"}}", nullptr},
    {"second 60", "{$dateFromString: {dateString: \"60\", format: \"%S\"}}", nullptr},
    {"day 31 of a short month", "{$dateFromString: {dateString: \"31/04/2021\", "
     "format: \"%d/%m/%Y\"}}", nullptr},
    {"literal percent", "{$dateFromString: {dateString: \"2021%\", format: \"%Y%%\"}}",
     "iso(\"2021-01-01\")"},
    {"symbols are literal", "{$dateFromString: {dateString: \"2021.03\", format: \"%Y.%m\"}}",
     "iso(\"2021-03-01\")"},
    {"a symbol matches only itself", "{$dateFromString: {dateString: \"2021x03\", "
     "format: \"%Y.%m\"}}", nullptr},
    {"brackets in the format", "{$dateFromString: {dateString: \"(2021)[03]\", "
     "format: \"(%Y)[%m]\"}}", "iso(\"2021-03-01\")"},
    {"format with an offset", "{$dateFromString: {dateString: \"2021-03-14\", "
     "format: \"%Y-%m-%d\", timezone: \"+05:30\"}}", "iso(\"2021-03-13T18:30:00Z\")"},
    {"whole text must match", "{$dateFromString: {dateString: \"2021-03-14x\", "
     "format: \"%Y-%m-%d\"}}", nullptr},
    {"other decimal digits count as absent", "{$dateFromString: {dateString: \"٢٠٢١\", "
     "format: \"%Y\"}}", "iso(\"1900-01-01\")"},
    {"default format of dateToString", "{$dateFromString: {dateString: "
     "\"2021-03-14T09:30:05.007Z\", format: \"%Y-%m-%dT%H:%M:%S.%LZ\"}}", nullptr},
    {"repeated specifier", "{$dateFromString: {dateString: \"2021 2021\", format: \"%Y %Y\"}}",
     nullptr},
    {"format ending in percent", "{$dateFromString: {dateString: \"2021\", format: \"%Y%\"}}",
     nullptr},
    {"Null format is no format", "{$dateFromString: {dateString: \"2021-03-14\", format: null}}",
     "iso(\"2021-03-14\")"},
    {"numeric format", "{$dateFromString: {dateString: \"2021\", format: 1}}", nullptr},
    {"Null date string", "{$dateFromString: {dateString: null}}", "null"},
    {"missing date string uses onNull", "{$dateFromString: {onNull: \"none\"}}", "\"none\""},
    {"onNull is evaluated", "{$dateFromString: {dateString: \"$nope\", onNull: \"$a\"}}", "1",
     "{a: 1}"},
    {"onNull without a value", "{$dateFromString: {dateString: null, onNull: \"$$x\"}}", nullptr},
    {"zone name even for a Null date string", "{$dateFromString: {dateString: null, "
     "timezone: \"Europe/Paris\"}}", nullptr},
    {"Null time zone", "{$dateFromString: {dateString: null, timezone: null}}", nullptr},
    {"numeric date string", "{$dateFromString: {dateString: 2021}}", nullptr},
    {"date string without a value", "{$dateFromString: {dateString: \"$$x\"}}", nullptr},
    {"onError is not read", "{$dateFromString: {dateString: \"bad\", onError: 1}}", nullptr},
    {"not a document", "{$dateFromString: \"2021-03-14\"}", nullptr},
};

// The closing rows of this table fix how checks rank. The time zone is examined before a Null date
// string is answered, so a zone name or a Null zone gives no value even then, and only offsets
// appear in the rows that succeed. A Null or missing date string gives Null, or the evaluated
// onNull if there is one; an onNull without a value leaves the whole expression without one. A
// date string that itself has no value, such as an undefined variable, is not treated as Null. A
// Null format counts as no format here, unlike in $dateToString.
INSTANTIATE_TEST_SUITE_P(DateFromString, DateTable, ::testing::ValuesIn(kDateFromStringCases),
                         date_case_name);

}  // namespace
}  // namespace orvandel::core::testing
