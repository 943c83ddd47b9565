#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view CALENDAR_HEAD =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Chat Engine//Conversion Engine v3.0.0//EN\r\n"
    "X-WR-CALNAME:Chat Export\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH";
constexpr std::string_view CALENDAR_TAIL = "\r\nEND:VCALENDAR";
// The fixed clock: 2024-05-01T12:30:05.250Z.
constexpr std::string_view NOW = "20240501T123005Z";
constexpr std::string_view NOW_MS = "1714566605250";

std::string ics_of(std::string_view json) {
  FixedClock clock;
  std::string ics = text_of(write_ics, records_of(json));
  keep_output(ics, "ics");
  return ics;
}

std::string event(int index, std::string_view start, std::string_view sender, std::string_view description) {
  return "\r\nBEGIN:VEVENT\r\nUID:tollmarch-chat-" + std::to_string(index) + "-" + std::string(NOW_MS) +
         "@parlevo.tollmarch.example\r\nDTSTAMP:" + std::string(NOW) + "\r\nDTSTART:" + std::string(start) +
         "\r\nDTEND:" + std::string(start) + "\r\nSUMMARY:" + std::string(sender) +
         " \u2014 Message\r\nDESCRIPTION:" + std::string(description) + "\r\nORGANIZER;CN=" + std::string(sender) +
         ":mailto:no-reply@tollmarch.example\r\nSTATUS:CONFIRMED\r\nEND:VEVENT";
}

struct TimeCase {
  std::string_view record_time, start;
};

constexpr TimeCase TIME_CASES[] = {
    {"2024-01-31T17:45:00+02:00", "20240131T154500Z"},
    {"2024-01-31T15:45:00.250Z", "20240131T154500Z"},
    {"2024-01-31t10:15:00-05:30", "20240131T154500Z"},
    {"2024-01-31 15:45:00z", "20240131T154500Z"},
    {"2024-01-01T00:30:00+01:00", "20231231T233000Z"},
    {"2024-01-31 15:45:00", "20240131T154500Z"},
    {"2024-01-31", NOW},
    {"2024-02-30T10:00:00Z", NOW},
    {"2024-01-31T15:45:00", NOW},
    {"2024-01-31 15:45:00 ", NOW},
    {"1706715900", NOW},
};

}  // namespace

TEST(write_ics, empty_list_gives_the_seven_calendar_lines) {
  EXPECT_EQ(ics_of("[]"), std::string(CALENDAR_HEAD) + std::string(CALENDAR_TAIL));
}

TEST(write_ics, writes_one_event_per_record) {
  EXPECT_EQ(ics_of(R"([{"sender":"Ann","timestamp":"2024-01-31T17:45:00+02:00","text":"a,b\nc;d\\e"},
                       {"text":"no sender, no time"},
                       {"sender":"Bob","date":"2024-01-31 15:45:00","text":"x"}])"),
            std::string(CALENDAR_HEAD) + event(0, "20240131T154500Z", "Ann", "a\\,b\\nc;d\\e") +
                event(1, NOW, "Unknown", "no sender\\, no time") + event(2, "20240131T154500Z", "Bob", "x") +
                std::string(CALENDAR_TAIL));
}

TEST(write_ics, reads_rfc3339_and_the_plain_form_else_takes_the_clock) {
  for (const auto& c : TIME_CASES) {
    SCOPED_TRACE(c.record_time);
    std::string ics = ics_of("[{\"time\":\"" + std::string(c.record_time) + "\"}]");
    EXPECT_NE(ics.find("\r\nDTSTART:" + std::string(c.start) + "\r\nDTEND:" + std::string(c.start) + "\r\n"),
              std::string::npos);
  }
}

TEST(write_ics, uids_change_with_the_clock) {
  RecordList records = records_of(R"([{"text":"a"}])");
  set_fixed_clock(ClockTime(std::chrono::milliseconds(1000)));
  std::string first = text_of(write_ics, records);
  set_fixed_clock(ClockTime(std::chrono::milliseconds(2001)));
  std::string second = text_of(write_ics, records);
  set_fixed_clock(std::nullopt);
  EXPECT_NE(first.find("UID:tollmarch-chat-0-1000@"), std::string::npos);
  EXPECT_NE(second.find("UID:tollmarch-chat-0-2001@"), std::string::npos);
}
