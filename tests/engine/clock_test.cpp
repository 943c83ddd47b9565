#include "engine/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace parlevo;
using namespace std::chrono;

namespace {

struct Rfc3339Case {
  std::string_view name;
  ClockTime time;
  std::string_view text;
};

const ClockTime NOON = sys_days(2024y / February / 29) + 12h + 5min + 9s;

const Rfc3339Case RFC3339_CASES[] = {
    {"whole seconds have no fraction", NOON, "2024-02-29T12:05:09+00:00"},
    {"milliseconds", NOON + 250ms, "2024-02-29T12:05:09.250+00:00"},
    {"microseconds", NOON + 1us, "2024-02-29T12:05:09.000001+00:00"},
    {"nanoseconds", NOON + 123456789ns, "2024-02-29T12:05:09.123456789+00:00"},
    {"trailing zeros past the millisecond", NOON + 120000ns, "2024-02-29T12:05:09.000120+00:00"},
    {"epoch", ClockTime{}, "1970-01-01T00:00:00+00:00"},
    {"before the epoch", ClockTime{} - 500ms, "1969-12-31T23:59:59.500+00:00"},
    {"end of a year", sys_days(1999y / December / 31) + 23h + 59min + 59s, "1999-12-31T23:59:59+00:00"},
};

}  // namespace

TEST(utc_rfc3339, shows_the_fewest_fraction_digits_and_a_numeric_offset) {
  for (const auto& c : RFC3339_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utc_rfc3339(c.time), c.text);
  }
}

TEST(local_time_text, formats_the_wall_clock_of_the_time_zone) {
  ::setenv("TZ", "IST-5:30", 1);  // a POSIX zone: +05:30, no zone data needed
  ::tzset();
  EXPECT_EQ(local_time_text(NOON + 999ms, "%Y-%m-%d %H:%M:%S"), "2024-02-29 17:35:09");
  EXPECT_EQ(local_time_text(NOON, ""), "");
  ::setenv("TZ", "UTC0", 1);
  ::tzset();
  EXPECT_EQ(local_time_text(NOON, "%d.%m.%Y"), "29.02.2024");
}

TEST(clock_now, returns_the_fixed_time_until_released) {
  set_fixed_clock(NOON);
  EXPECT_EQ(clock_now(), NOON);
  EXPECT_EQ(utc_now_rfc3339(), "2024-02-29T12:05:09+00:00");
  set_fixed_clock(std::nullopt);
  EXPECT_GT(clock_now(), NOON);
}

// ---------------------------------------------------------------- readers

TEST(parse_rfc3339, reads_instants_with_their_offsets) {
  const ClockTime EIGHT = sys_days(2024y / January / 1) + 8h;
  const struct {
    std::string_view text;
    std::optional<ClockTime> instant;
  } cases[] = {
      {"2024-01-01T10:00:00+02:00", EIGHT},
      {"2024-01-01T08:00:00Z", EIGHT},
      {"2024-01-01t08:00:00z", EIGHT},
      {"2024-01-01 03:00:00-05:00", EIGHT},
      {"2024-01-01T08:00:00.5Z", EIGHT + 500ms},
      {"2024-01-01T08:00:00.1234567891Z", EIGHT + 123456789ns},
      {"2023-12-31T23:59:60Z", EIGHT - 8h},
      {"2024-01-01T08:00:00", std::nullopt},
      {"2024-01-01", std::nullopt},
      {"2024-02-30T08:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-1-01T08:00:00Z", std::nullopt},
      {"2024-01-01T08:00:00.Z", std::nullopt},
      {"2024-01-01T08:00:00+0200", std::nullopt},
      {"2024-01-01T08:00:00Z ", std::nullopt},
      {"8024-01-01T08:00:00Z", std::nullopt},
      {"0001-01-01T00:00:00Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.instant);
  }
}

TEST(parse_naive_utc, reads_the_whole_text_as_utc) {
  EXPECT_EQ(parse_naive_utc("2024-01-02 08:30:00"), sys_days(2024y / January / 2) + 8h + 30min);
  EXPECT_EQ(parse_naive_utc("2024-1-2 8:30:00"), sys_days(2024y / January / 2) + 8h + 30min);
  for (std::string_view bad :
       {"2024-01-02 08:30:00.5", "2024-01-02T08:30:00", "2024-01-02", "2024-01-02 08:30", "9999-12-31 23:59:59"})
    EXPECT_EQ(parse_naive_utc(bad), std::nullopt) << bad;
  EXPECT_EQ(utc_naive_text(sys_days(2024y / January / 2) + 8h + 30min + 250ms), "2024-01-02T08:30:00Z");
}

TEST(parse_date, reads_only_a_whole_date) {
  EXPECT_EQ(parse_date("2024-01-31"), std::optional(2024y / January / 31));
  for (std::string_view bad : {"2024/01/31", "2024-01-31T00:00:00", "2024-02-30", "01-31-2024", ""})
    EXPECT_EQ(parse_date(bad), std::nullopt) << bad;
}

TEST(utc_compact, drops_the_fraction) {
  EXPECT_EQ(utc_compact(NOON + 999ms), "20240229T120509Z");
  EXPECT_EQ(utc_compact(ClockTime{} - 500ms), "19691231T235959Z");
}
