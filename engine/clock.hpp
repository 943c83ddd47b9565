#pragma once
// The one clock the writers read, its text forms, and the readers of the date and time texts
// found in chat exports. Tests can fix the time so that outputs compare exactly.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace parlevo {

using ClockTime = std::chrono::system_clock::time_point;

// The current time, or the time fixed by set_fixed_clock.
ClockTime clock_now();
// Fixes what clock_now returns (nothing: the real clock again). For tests.
void set_fixed_clock(std::optional<ClockTime> time);

// "2024-05-01T12:30:05.250+00:00": seconds carry 0, 3, 6 or 9 fraction digits, the fewest
// that show the time exactly.
std::string utc_rfc3339(ClockTime time);
// The wall-clock time of the machine's time zone formatted with a strftime pattern.
std::string local_time_text(ClockTime time, std::string_view pattern);
// The UTC form of an iCalendar and vCard time: "20240131T154500Z".
void append_utc_compact(std::string& out, ClockTime time);
inline std::string utc_compact(ClockTime time) {
  std::string out;
  append_utc_compact(out, time);
  return out;
}

// "2024-05-01T12:30:05Z": the form naive times are normalised to (whole seconds).
std::string utc_naive_text(ClockTime time);

// An RFC 3339 date and time ("2024-05-01T12:30:05.25+02:00"; "t" or a space may stand for the
// "T", "z" for the "Z") as the instant it denotes; a leap second counts as the next second.
// Times the clock cannot hold (before 1678 or after 2261) are refused like malformed ones.
std::optional<ClockTime> parse_rfc3339(std::string_view text);
// The whole text in the form "%Y-%m-%d %H:%M:%S", taken as UTC.
std::optional<ClockTime> parse_naive_utc(std::string_view text);
// The whole text in the form "%Y-%m-%d".
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);

inline std::string utc_now_rfc3339() { return utc_rfc3339(clock_now()); }
inline std::string local_now_text(std::string_view pattern) { return local_time_text(clock_now(), pattern); }

}  // namespace parlevo
