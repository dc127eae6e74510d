// The calendar and time-zone layer under the date operators.
#include "core/expressions/calendar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>

#include "core/expressions/posix_tz.hpp"
#include "core/expressions/time_zone.hpp"
#include "date_cases.hpp"

namespace orvandel::core::expr {
namespace {

using testing::iso_ms;

// Checks both conversions against std::chrono as an independent reference, so an error that
// cancels out in a round trip still shows. The step of 997 shares no factor with the 146097 days
// of a 400-year cycle, so successive cycles are sampled on different days.
TEST(Calendar, DayNumbersAgreeWithStdChronoAcrossEras) {
  // Every 997th day over more than two 400-year cycles on each side of 1970,
  // plus the day numbers the operators meet at the edges of the range.
  for (std::int64_t z = -1'000'000; z <= 1'000'000; z += 997) {
    // A million days is about 2738 years, so the years stay well inside what std::chrono::year can
    // hold. Its month and day convert only to unsigned, hence the double casts below.
    const std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{z}}};
    const CivilDate want{static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                         static_cast<int>(unsigned(ymd.day()))};
    // ASSERT ends the loop at the first wrong day; a systematic error would otherwise print some
    // two thousand failures.
    ASSERT_EQ(civil_from_days(z), want) << z;
    ASSERT_EQ(days_from_civil(want.year, want.month, want.day), z);
  }
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // Times 86,400,000 this is -62,135,596,800,000 ms, the first instant of year 1.
  EXPECT_EQ(days_from_civil(1, 1, 1), -719162);
  EXPECT_EQ(civil_from_days(-1), (CivilDate{1969, 12, 31}));
  // Year 0 exists here and is a leap year, since it is divisible by 400.
  EXPECT_EQ(civil_from_days(days_from_civil(0, 2, 29)), (CivilDate{0, 2, 29}));
}

TEST(Calendar, InstantsBefore1970SplitIntoADayAndAPositiveTime) {
  // The split has to floor. Truncating division would put -1 ms on day 0 with a time of -1, where
  // flooring gives day -1 and 86,399,999 ms.
  EXPECT_EQ(split_instant(-1).day, -1);
  EXPECT_EQ(split_instant(-1).ms_of_day, kMsPerDay - 1);
  EXPECT_EQ(split_instant(std::numeric_limits<std::int64_t>::min()).ms_of_day,
            floor_mod(std::numeric_limits<std::int64_t>::min(), kMsPerDay));
  EXPECT_TRUE(in_supported_range(kMinDateMs));
  EXPECT_TRUE(in_supported_range(kMaxDateMs));
  // Widening before the subtraction keeps the arithmetic in 128 bits, the width in which callers
  // may hold a sum not yet known to fit a date.
  EXPECT_FALSE(in_supported_range(Int128{kMinDateMs} - 1));
  EXPECT_FALSE(in_supported_range(Int128{kMaxDateMs} + 1));
  EXPECT_EQ(kMaxDateMs, iso_ms("9999-12-31T23:59:59.999Z"));
}

// One row for add_months_to_date. The count is 128 bits wide so that rows can go past the 64-bit
// range.
struct MonthCase {
  const char* from;
  Int128 months;
  const char* want;  // null: fails
};

class AddMonths : public ::testing::TestWithParam<MonthCase> {};

// A day the target month lacks becomes that month's last day, the time of day stays, and a result
// outside years 1 to 9999 has no value. For example 2020-01-31T10:00 plus one month gives
// 2020-02-29T10:00.
TEST_P(AddMonths, ClampsTheDayAndBoundsTheYear) {
  const MonthCase& c = GetParam();
  const auto got = add_months_to_date(iso_ms(c.from), c.months);
  if (c.want == nullptr) {
    EXPECT_FALSE(got.has_value());
  } else {
    // ASSERT rather than EXPECT, because the next line dereferences the optional.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, iso_ms(c.want));
  }
}

// Shifting all ones right by one clears the sign bit and leaves 2^127 - 1, the largest Int128. The
// last row below gets the smallest one as -kHugeMonths - 1, which never overflows on the way.
constexpr Int128 kHugeMonths = static_cast<Int128>(~static_cast<unsigned __int128>(0) >> 1);

// The negative rows probe the year border. Counting months from year 0, May 2020 is 2020 * 12 + 4
// = 24244; less 17 that is 24227 = 2018 * 12 + 11, December 2018. Minus 4 stops at January of the
// same year and minus 5 is the first to cross into December 2019.
INSTANTIATE_TEST_SUITE_P(Calendar, AddMonths, ::testing::Values(
    MonthCase{"2020-01-31T10:00:00Z", 1, "2020-02-29T10:00:00Z"},
    MonthCase{"2021-01-31", 1, "2021-02-28"},
    MonthCase{"2020-03-31", -1, "2020-02-29"},
    MonthCase{"2020-05-15", -17, "2018-12-15"},
    MonthCase{"2020-05-15", -4, "2020-01-15"},
    MonthCase{"2020-05-15", -5, "2019-12-15"},
    MonthCase{"1969-12-31T23:59:59.999Z", 2, "1970-02-28T23:59:59.999Z"},
    MonthCase{"9999-12-15", 1, nullptr},
    MonthCase{"0001-01-15", -1, nullptr},
    MonthCase{"2020-01-01", kHugeMonths, nullptr},
    MonthCase{"2020-01-01", -kHugeMonths - 1, nullptr}));

// An ISO week belongs to the year that holds its Thursday. 2023-01-01 is a Sunday whose week has
// its Thursday on 2022-12-29, hence week 52 of 2022; 2019-12-30 is a Monday whose Thursday is
// 2020-01-02, hence week 1 of 2020.
TEST(Calendar, IsoWeeks) {
  EXPECT_EQ(iso_week_of_ymd(2023, 1, 1), (IsoWeekDate{2022, 52}));
  EXPECT_EQ(iso_week_of_ymd(2021, 1, 1), (IsoWeekDate{2020, 53}));
  EXPECT_EQ(iso_week_of_ymd(2019, 12, 30), (IsoWeekDate{2020, 1}));
  EXPECT_EQ(iso_week_of_ymd(2021, 3, 14), (IsoWeekDate{2021, 10}));
  // Dates that don't exist give no value; they are not rolled over into the next month or year.
  EXPECT_FALSE(iso_week_of_ymd(2021, 2, 29));
  EXPECT_FALSE(iso_week_of_ymd(2021, 13, 1));
  // The year bounds are not symmetric: 262143 is already out while -262143 is still in.
  EXPECT_FALSE(iso_week_of_ymd(262143, 1, 1));
  EXPECT_TRUE(iso_week_of_ymd(-262143, 1, 1));
  // January 4 is always in week 1, so the ISO year starts on the Monday on or before it. In 2021
  // that is January 4 itself; in 2020 it was a Saturday, which leads back to 2019-12-30.
  EXPECT_EQ(iso_week_year_start_days(2021), days_from_civil(2021, 1, 4));
  EXPECT_EQ(iso_week_year_start_days(2020), days_from_civil(2019, 12, 30));
  EXPECT_FALSE(iso_week_year_start_days(262143));
  // The largest 64-bit year must fail too, not wrap round to a plausible day number.
  EXPECT_FALSE(iso_week_year_start_days(std::numeric_limits<std::int64_t>::max()));
}

struct PartCase {
  const char* instant;
  DatePart part;
  std::int32_t want;
};

class LocalDatePart : public ::testing::TestWithParam<PartCase> {};

TEST_P(LocalDatePart, Computes) {
  const PartCase& c = GetParam();
  EXPECT_EQ(local_date_part(c.part, iso_ms(c.instant)), c.want);
}

// DayOfWeek counts from Sunday as 1 and IsoDayOfWeek from Monday as 1, so Thursday 1970-01-01 is 5
// and 4. Week counts Sundays seen so far: the days before a year's first Sunday are week 0, and
// 2021-03-14, day 73 with the first Sunday on January 3, is (73 - 3) / 7 + 1 = 11.
INSTANTIATE_TEST_SUITE_P(Calendar, LocalDatePart, ::testing::Values(
    PartCase{"1970-01-01", DatePart::DayOfWeek, 5},
    PartCase{"1970-01-01", DatePart::IsoDayOfWeek, 4},
    PartCase{"1970-01-01", DatePart::DayOfYear, 1},
    PartCase{"1970-01-01", DatePart::Week, 0},
    PartCase{"2023-01-01", DatePart::Week, 1},
    PartCase{"2023-01-01", DatePart::IsoWeek, 52},
    PartCase{"2023-01-01", DatePart::IsoWeekYear, 2022},
    PartCase{"2021-01-01", DatePart::IsoWeek, 53},
    PartCase{"2020-12-31", DatePart::DayOfYear, 366},
    PartCase{"2021-03-14T09:30:00Z", DatePart::Week, 11},
    PartCase{"1969-12-31T23:59:58.765Z", DatePart::Hour, 23},
    PartCase{"1969-12-31T23:59:58.765Z", DatePart::Second, 58},
    PartCase{"1969-12-31T23:59:58.765Z", DatePart::Millisecond, 765},
    PartCase{"1969-12-31T23:59:58.765Z", DatePart::DayOfWeek, 4}));

// The plain year is still defined at both ends of the 64-bit range, but the ISO parts have no
// value there, as those years lie far outside the bounds the ISO week functions accept.
TEST(Calendar, DatePartsOfTheExtremeInstants) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::int64_t hi = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(local_date_part(DatePart::Year, hi), 292278994);
  EXPECT_EQ(local_date_part(DatePart::Year, lo), -292275055);
  EXPECT_FALSE(local_date_part(DatePart::IsoWeek, hi));
  EXPECT_FALSE(local_date_part(DatePart::IsoWeekYear, lo));
}

// Offsets are minutes east of UTC, so "-08:00" is -(8 * 60) = -480, and an empty optional marks
// text that is no fixed offset. Names match by case: "UTC" counts, "utc" doesn't. The last row has
// a full-width 5, which must not pass for an ASCII digit.
TEST(TimeZones, FixedOffsets) {
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"-08:00", -480}, {"+0000", 0},         {"+23:59", 1439},      {"+05:30", 330},
      {"+0530", 330},   {"+0:5:30", 330},     {"UTC", 0},            {"Etc/GMT", 0},
      {"+2400", {}},    {"+05:60", {}},       {"utc", {}},           {"Z", {}},
      {"+5", {}},       {"+05", {}},          {"+05:30:00", {}},     {"", {}},
      {"-", {}},        {"+0５30", {}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_fixed_offset(text), want) << text;
}

// One row for named_zone_offset_ms. Whole minutes are enough here; offsets with seconds need a
// test of their own.
struct ZoneCase {
  const char* zone;
  const char* instant;
  std::optional<std::int64_t> want_minutes;  // east of UTC
};

class NamedZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(NamedZones, GiveTheOffsetInForceAtTheInstant) {
  const ZoneCase& c = GetParam();
  const auto got = named_zone_offset_ms(c.zone, iso_ms(c.instant));
  if (!c.want_minutes) {
    EXPECT_FALSE(got.has_value());
  } else {
    // The function answers in milliseconds, so -300 minutes is expected as -18,000,000.
    EXPECT_EQ(got, *c.want_minutes * 60'000);
  }
}

// New York changes at 02:00 local time, which is 07:00Z at -300, so the rows sit one second before
// and exactly on that instant. Etc/GMT+5 counts west of UTC by its naming convention and so gives
// -300. The last five rows check that only an exact zone name works, not a different case or a
// path.
INSTANTIATE_TEST_SUITE_P(TimeZones, NamedZones, ::testing::Values(
    ZoneCase{"America/New_York", "2021-01-15", -300},
    ZoneCase{"America/New_York", "2021-07-15", -240},
    // The hour that the change of 2021-03-14 skips, and the one that the
    // change of 2021-11-07 repeats: the offset follows the UTC instant.
    ZoneCase{"America/New_York", "2021-03-14T06:59:59Z", -300},
    ZoneCase{"America/New_York", "2021-03-14T07:00:00Z", -240},
    ZoneCase{"America/New_York", "2021-11-07T05:59:59Z", -240},
    ZoneCase{"America/New_York", "2021-11-07T06:00:00Z", -300},
    // Past the zone file's explicit transitions the zone's rule goes on.
    ZoneCase{"America/New_York", "2040-07-01", -240},
    ZoneCase{"America/New_York", "2040-01-15", -300},
    ZoneCase{"America/New_York", "2040-03-11T07:00:00Z", -240},
    ZoneCase{"America/New_York", "2040-03-11T06:59:59Z", -300},
    ZoneCase{"America/New_York", "9999-07-01", -240},
    ZoneCase{"Europe/Paris", "2050-07-01", 120},
    ZoneCase{"Europe/Paris", "2050-10-30T00:59:59Z", 120},
    ZoneCase{"Europe/Paris", "2050-10-30T01:00:00Z", 60},
    ZoneCase{"Australia/Sydney", "2045-01-15", 660},
    ZoneCase{"Australia/Sydney", "2045-07-15", 600},
    ZoneCase{"Asia/Kolkata", "2100-01-01", 330},
    ZoneCase{"US/Eastern", "2021-07-15", -240},
    ZoneCase{"Etc/GMT+5", "2021-07-15", -300},
    ZoneCase{"America/new_york", "2021-01-15", std::nullopt},
    ZoneCase{"Nowhere/Special", "2021-01-15", std::nullopt},
    ZoneCase{"localtime", "2021-01-15", std::nullopt},
    ZoneCase{"../zoneinfo/UTC", "2021-01-15", std::nullopt},
    ZoneCase{"", "2021-01-15", std::nullopt}));

// Before standard time Madrid kept local mean time, 14 min 44 s behind UTC: -(14 * 60 + 44) = -884
// s. Rounding to minutes would lose the 44 s.
TEST(TimeZones, NamedZonesKeepLocalMeanTimeToTheSecond) {
  EXPECT_EQ(named_zone_offset_ms("Europe/Madrid", iso_ms("1800-01-01")), -884'000);
}

// The year limit holds for UTC as well, although its offset never changes.
TEST(TimeZones, NamedZonesFailOutsideTheirYearRange) {
  EXPECT_FALSE(named_zone_offset_ms("Europe/Paris", std::numeric_limits<std::int64_t>::max()));
  EXPECT_FALSE(named_zone_offset_ms("UTC", std::numeric_limits<std::int64_t>::min()));
  // The last instant of year 262142 is still in range.
  const std::int64_t last = (days_from_civil(262143, 1, 1) * kMsPerDay) - 1;
  EXPECT_TRUE(named_zone_offset_ms("Europe/Paris", last));
  EXPECT_FALSE(named_zone_offset_ms("Europe/Paris", last + 1));
}

// A null pointer and a Null value both mean UTC. The argument arrives already evaluated, so "$tz"
// is just a string that names no zone, and a number fails instead of being taken as an offset.
TEST(TimeZones, ArgumentsAreReadAsWritten) {
  const std::int64_t t = iso_ms("2021-01-15");
  EXPECT_EQ(resolve_timezone_offset(nullptr, t), 0);
  const Value null_tz{Null{}};
  EXPECT_EQ(resolve_timezone_offset(&null_tz, t), 0);
  const Value fixed{"+05:30"};
  EXPECT_EQ(resolve_timezone_offset(&fixed, t), 330 * 60'000);
  const Value number{std::int32_t{5}};
  EXPECT_FALSE(resolve_timezone_offset(&number, t));
  const Value path{"$tz"};
  EXPECT_FALSE(resolve_timezone_offset(&path, t));
  // A local instant that would leave the 64-bit range has no value.
  const Value ahead{"+01:00"};
  // One hour added to the largest instant would overflow a signed 64-bit integer, so the sum has
  // to be checked before it is used.
  EXPECT_FALSE(local_instant(&ahead, std::numeric_limits<std::int64_t>::max()));
  const Value behind{"-01:00"};
  EXPECT_FALSE(local_instant(&behind, std::numeric_limits<std::int64_t>::min()));
}

TEST(PosixRules, ParseAndApply) {
  // POSIX offsets count west of UTC, so EST5 means -5 h, and a daylight name without its own
  // offset is one hour ahead. The rule functions work in seconds, hence the division by 1000.
  const auto ny = parse_posix_tz("EST5EDT,M3.2.0,M11.1.0");
  ASSERT_TRUE(ny);
  EXPECT_EQ(posix_tz_offset_at(*ny, iso_ms("2050-07-01") / 1000), -4 * 3600);
  EXPECT_EQ(posix_tz_offset_at(*ny, iso_ms("2050-12-01") / 1000), -5 * 3600);

  // Southern hemisphere: daylight time spans the turn of the year.
  const auto sydney = parse_posix_tz("AEST-10AEDT,M10.1.0,M4.1.0/3");
  ASSERT_TRUE(sydney);
  EXPECT_EQ(posix_tz_offset_at(*sydney, iso_ms("2050-01-01") / 1000), 11 * 3600);
  EXPECT_EQ(posix_tz_offset_at(*sydney, iso_ms("2050-06-01") / 1000), 10 * 3600);

  // Quoted names, minutes in offsets, and change times outside 0 to 24 h.
  const auto nuuk = parse_posix_tz("<-02>2<-01>,M3.5.0/-1,M10.5.0/0");
  ASSERT_TRUE(nuuk);
  EXPECT_EQ(posix_tz_offset_at(*nuuk, iso_ms("2050-07-01") / 1000), -3600);
  const auto chatham = parse_posix_tz("<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45");
  ASSERT_TRUE(chatham);
  EXPECT_EQ(posix_tz_offset_at(*chatham, iso_ms("2050-01-01") / 1000), 13 * 3600 + 45 * 60);

  // Daylight time all year: the end at 25:00 on day 365 meets next year's
  // start, and the start wins.
  const auto always = parse_posix_tz("EST5EDT,0/0,J365/25");
  ASSERT_TRUE(always);
  EXPECT_EQ(posix_tz_offset_at(*always, iso_ms("2050-01-01T05:00:00Z") / 1000), -4 * 3600);
  EXPECT_EQ(posix_tz_offset_at(*always, iso_ms("2050-12-31T23:00:00Z") / 1000), -4 * 3600);

  const auto fixed = parse_posix_tz("<+0545>-5:45");
  ASSERT_TRUE(fixed);
  EXPECT_EQ(posix_tz_offset_at(*fixed, 0), 5 * 3600 + 45 * 60);

  // Each text breaks one rule, among them: names need three characters, daylight time needs both
  // change dates, months run 1 to 12, weeks 1 to 5, weekdays 0 to 6, J days from 1, zero-based
  // days to 365, change times to 167 h, and nothing may follow the rule.
  for (const char* bad : {"", "E5", "EST", "EST5EDT", "EST5EDT,M3.2.0", "EST5EDT,M13.2.0,M11.1.0",
                          "EST5EDT,M3.6.0,M11.1.0", "EST5EDT,M3.2.7,M11.1.0", "EST5EDT,J0,J365",
                          "EST5EDT,366,1", "EST25", "<AB>5", "EST5EDT,M3.2.0,M11.1.0x",
                          "EST5EDT,M3.2.0/168,M11.1.0"})
    EXPECT_FALSE(parse_posix_tz(bad)) << bad;
}

}  // namespace
}  // namespace orvandel::core::expr
