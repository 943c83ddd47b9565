#include "engine/clock.hpp"

#include <atomic>
#include <ctime>

#include <fmt/format.h>

namespace parlevo {

namespace {

constexpr std::int64_t NO_FIXED_TIME = INT64_MIN;
std::atomic<std::int64_t> fixed_nanoseconds{NO_FIXED_TIME};

std::int64_t nanoseconds_of(ClockTime time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// The fraction of a second as ".ddd", ".dddddd" or ".ddddddddd", or nothing when zero.
std::string fraction_text(std::int64_t nanoseconds) {
  if (nanoseconds == 0) return {};
  if (nanoseconds % 1'000'000 == 0) return fmt::format(".{:03}", nanoseconds / 1'000'000);
  if (nanoseconds % 1'000 == 0) return fmt::format(".{:06}", nanoseconds / 1'000);
  return fmt::format(".{:09}", nanoseconds);
}

}  // namespace

ClockTime clock_now() {
  std::int64_t fixed = fixed_nanoseconds.load(std::memory_order_relaxed);
  if (fixed == NO_FIXED_TIME) return std::chrono::system_clock::now();
  return ClockTime(std::chrono::duration_cast<ClockTime::duration>(std::chrono::nanoseconds(fixed)));
}

void set_fixed_clock(std::optional<ClockTime> time) {
  fixed_nanoseconds.store(time ? nanoseconds_of(*time) : NO_FIXED_TIME, std::memory_order_relaxed);
}

std::string utc_rfc3339(ClockTime time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss clock(seconds - days);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}+00:00", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count(),
                     fraction_text(nanoseconds_of(time) - nanoseconds_of(seconds)));
}

std::string local_time_text(ClockTime time, std::string_view pattern) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm local{};
  localtime_r(&seconds, &local);
  std::string format(pattern);
  std::string out(64 + 4 * format.size(), '\0');
  // strftime gives 0 both for "too small" and for an empty result; a generous buffer settles it.
  std::size_t n = std::strftime(out.data(), out.size(), format.c_str(), &local);
  out.resize(n);
  return out;
}

}  // namespace parlevo
