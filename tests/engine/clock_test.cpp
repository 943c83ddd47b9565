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

namespace {

struct ParseCase {
  std::string_view text;
  std::optional<ClockTime> time;
};

const ParseCase PARSE_RFC3339_CASES[] = {
    {"2024-02-29T12:05:09Z", NOON},
    {"2024-02-29t12:05:09z", NOON},
    {"2024-02-29 12:05:09+00:00", NOON},
    {"2024-02-29T14:35:09+02:30", NOON},
    {"2024-02-29T07:05:09-05:00", NOON},
    {"2024-02-29T12:05:09.123456789Z", NOON + 123456789ns},
    {"2024-02-29T12:05:09.5Z", NOON + 500ms},
    {"2024-02-29T12:05:09.1234567891Z", NOON + 123456789ns},
    {"2024-02-29T12:05:09", std::nullopt},
    {"2024-02-29T12:05Z", std::nullopt},
    {"2024-02-29", std::nullopt},
    {"2023-02-29T12:05:09Z", std::nullopt},
    {"2024-13-01T12:05:09Z", std::nullopt},
    {"2024-02-29T24:00:00Z", std::nullopt},
    {"2024-02-29T12:05:09.Z", std::nullopt},
    {"2024-02-29T12:05:09+0200", std::nullopt},
    {"2024-02-29T12:05:09Z ", std::nullopt},
    {" 2024-02-29T12:05:09Z", std::nullopt},
    {"", std::nullopt},
    {"8024-01-31T15:45:00Z", std::nullopt},  // past what the clock can hold
    {"1024-01-31T15:45:00Z", std::nullopt},
};

}  // namespace

TEST(parse_rfc3339, reads_date_times_with_an_offset_only) {
  for (const auto& c : PARSE_RFC3339_CASES) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.time);
  }
}

TEST(parse_naive_utc, reads_the_plain_form_as_utc) {
  EXPECT_EQ(parse_naive_utc("2024-02-29 12:05:09"), NOON);
  EXPECT_EQ(parse_naive_utc("2024-02-29T12:05:09"), std::nullopt);
  EXPECT_EQ(parse_naive_utc("2024-02-29 12:05:09Z"), std::nullopt);
  EXPECT_EQ(parse_naive_utc("2024-02-29 12:05"), std::nullopt);
  EXPECT_EQ(parse_naive_utc("9999-12-31 23:59:59"), std::nullopt);
}

TEST(utc_compact, drops_the_fraction) {
  EXPECT_EQ(utc_compact(NOON + 999ms), "20240229T120509Z");
  EXPECT_EQ(utc_compact(ClockTime{} - 500ms), "19691231T235959Z");
}
