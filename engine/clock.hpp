#pragma once
// The one clock the writers read, and its two text forms. Tests can fix the time so that
// outputs compare exactly.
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

// "2024-05-01T12:30:05.25+00:00": seconds carry 0, 3, 6 or 9 fraction digits, the fewest
// that show the time exactly.
std::string utc_rfc3339(ClockTime time);
// The wall-clock time of the machine's time zone formatted with a strftime pattern.
std::string local_time_text(ClockTime time, std::string_view pattern);
// An RFC 3339 date-time ("2024-01-31T17:45:00.25+02:00"; "T", "t" or a space between date and
// time, "Z" or "z" for UTC) as an instant; nothing when the text is not one.
std::optional<ClockTime> parse_rfc3339(std::string_view text);
// "%Y-%m-%d %H:%M:%S" without an offset, taken as UTC; nothing when the text is not one.
std::optional<ClockTime> parse_naive_utc(std::string_view text);
// The UTC form of an iCalendar and vCard time: "20240131T154500Z".
void append_utc_compact(std::string& out, ClockTime time);
inline std::string utc_compact(ClockTime time) {
  std::string out;
  append_utc_compact(out, time);
  return out;
}

inline std::string utc_now_rfc3339() { return utc_rfc3339(clock_now()); }
inline std::string local_now_text(std::string_view pattern) { return local_time_text(clock_now(), pattern); }

}  // namespace parlevo
