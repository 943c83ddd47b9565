#include "engine/clock.hpp"

#include <atomic>
#include <cstdint>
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

// Reads exactly `digits` decimal digits at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t& pos, std::size_t digits) {
  if (pos + digits > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += digits;
  return value;
}

bool read_char(std::string_view text, std::size_t& pos, std::string_view allowed) {
  if (pos >= text.size() || allowed.find(text[pos]) == std::string_view::npos) return false;
  ++pos;
  return true;
}

// "YYYY-MM-DD" + one of `separators` + "hh:mm:ss" as seconds since the epoch, the date checked
// against the calendar. A second of 60 (a leap second) counts as the next second's start.
std::optional<std::chrono::sys_seconds> read_date_time(std::string_view text, std::size_t& pos,
                                                       std::string_view separators) {
  auto year = read_digits(text, pos, 4);
  if (!year || !read_char(text, pos, "-")) return std::nullopt;
  auto month = read_digits(text, pos, 2);
  if (!month || !read_char(text, pos, "-")) return std::nullopt;
  auto day = read_digits(text, pos, 2);
  if (!day || !read_char(text, pos, separators)) return std::nullopt;
  auto hour = read_digits(text, pos, 2);
  if (!hour || !read_char(text, pos, ":")) return std::nullopt;
  auto minute = read_digits(text, pos, 2);
  if (!minute || !read_char(text, pos, ":")) return std::nullopt;
  auto second = read_digits(text, pos, 2);
  if (!second) return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok() || *hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

// The clock counts nanoseconds in 64 bits (the years 1678 to 2261); times outside are refused.
std::optional<ClockTime> as_clock_time(std::chrono::sys_seconds seconds) {
  constexpr std::int64_t LIMIT = INT64_MAX / 1'000'000'000 - 1;
  std::int64_t count = seconds.time_since_epoch().count();
  if (count > LIMIT || count < -LIMIT) return std::nullopt;
  return ClockTime(std::chrono::duration_cast<ClockTime::duration>(seconds.time_since_epoch()));
}

}  // namespace

std::optional<ClockTime> parse_rfc3339(std::string_view text) {
  std::size_t pos = 0;
  auto seconds = read_date_time(text, pos, "Tt ");
  if (!seconds) return std::nullopt;
  std::chrono::nanoseconds fraction{0};
  if (read_char(text, pos, ".")) {
    std::size_t start = pos;
    std::int64_t scale = 100'000'000;
    for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos, scale /= 10)
      fraction += std::chrono::nanoseconds((text[pos] - '0') * scale);
    if (pos == start) return std::nullopt;
  }
  std::chrono::minutes offset{0};
  if (!read_char(text, pos, "Zz")) {
    bool east = pos < text.size() && text[pos] == '+';
    if (!read_char(text, pos, "+-")) return std::nullopt;
    auto hours = read_digits(text, pos, 2);
    if (!hours || !read_char(text, pos, ":")) return std::nullopt;
    auto minutes = read_digits(text, pos, 2);
    if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
    offset = std::chrono::minutes((*hours * 60 + *minutes) * (east ? 1 : -1));
  }
  if (pos != text.size()) return std::nullopt;
  auto instant = as_clock_time(*seconds - offset);
  if (!instant) return std::nullopt;
  return *instant + std::chrono::duration_cast<ClockTime::duration>(fraction);
}

std::optional<ClockTime> parse_naive_utc(std::string_view text) {
  std::size_t pos = 0;
  auto seconds = read_date_time(text, pos, " ");
  if (!seconds || pos != text.size()) return std::nullopt;
  return as_clock_time(*seconds);
}

void append_utc_compact(std::string& out, ClockTime time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss clock(seconds - days);
  fmt::format_to(std::back_inserter(out), "{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                     clock.hours().count(), clock.minutes().count(), clock.seconds().count());
}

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
