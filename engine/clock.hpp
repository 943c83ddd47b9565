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

inline std::string utc_now_rfc3339() { return utc_rfc3339(clock_now()); }
inline std::string local_now_text(std::string_view pattern) { return local_time_text(clock_now(), pattern); }

}  // namespace parlevo
