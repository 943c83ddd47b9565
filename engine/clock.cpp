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

// Appends a number of exactly `width` digits (zero-padded).
void append_digits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// The fraction of a second as ".ddd", ".dddddd" or ".ddddddddd", or nothing when zero.
void append_fraction(std::string& out, std::int64_t nanoseconds) {
  if (nanoseconds == 0) return;
  out.push_back('.');
  if (nanoseconds % 1'000'000 == 0)
    append_digits(out, nanoseconds / 1'000'000, 3);
  else if (nanoseconds % 1'000 == 0)
    append_digits(out, nanoseconds / 1'000, 6);
  else
    append_digits(out, nanoseconds, 9);
}

// "YYYY-MM-DDTHH:MM:SS" of a time in UTC; years outside 0 to 9999 as fmt writes them.
void append_date_time(std::string& out, ClockTime time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss clock(seconds - days);
  int year = static_cast<int>(date.year());
  if (year >= 0 && year <= 9999)
    append_digits(out, year, 4);
  else
    out += fmt::format("{:04}", year);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.month()), 2);
  out.push_back('-');
  append_digits(out, static_cast<unsigned>(date.day()), 2);
  out.push_back('T');
  append_digits(out, clock.hours().count(), 2);
  out.push_back(':');
  append_digits(out, clock.minutes().count(), 2);
  out.push_back(':');
  append_digits(out, clock.seconds().count(), 2);
}

}  // namespace

void append_utc_compact(std::string& out, ClockTime time) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  auto days = std::chrono::floor<std::chrono::days>(seconds);
  std::chrono::year_month_day date(days);
  std::chrono::hh_mm_ss clock(seconds - days);
  fmt::format_to(std::back_inserter(out), "{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(date.year()),
                 static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), clock.hours().count(),
                 clock.minutes().count(), clock.seconds().count());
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
  std::string out;
  out.reserve(40);
  append_date_time(out, time);
  append_fraction(out, nanoseconds_of(time) - nanoseconds_of(std::chrono::floor<std::chrono::seconds>(time)));
  out += "+00:00";
  return out;
}

std::string utc_naive_text(ClockTime time) {
  std::string out;
  out.reserve(24);
  append_date_time(out, time);
  out.push_back('Z');
  return out;
}

namespace {

// Reads texts field by field; every reader gives false on a mismatch.
class TimeText {
 public:
  explicit TimeText(std::string_view text) : text_(text) {}
  bool done() const { return at_ == text_.size(); }
  bool literal(char c) {
    if (at_ == text_.size() || text_[at_] != c) return false;
    ++at_;
    return true;
  }
  bool one_of(std::string_view chars, char& found) {
    if (at_ == text_.size() || chars.find(text_[at_]) == std::string_view::npos) return false;
    found = text_[at_++];
    return true;
  }
  // Between min and max decimal digits, as a number no larger than limit.
  bool number(std::size_t min, std::size_t max, int limit, int& value) {
    std::size_t start = at_;
    value = 0;
    while (at_ < text_.size() && at_ - start < max && text_[at_] >= '0' && text_[at_] <= '9')
      value = value * 10 + (text_[at_++] - '0');
    return at_ - start >= min && value <= limit;
  }
  // One or more digits after a decimal point, as nanoseconds (digits past the ninth are dropped).
  bool fraction(std::int64_t& nanoseconds) {
    std::size_t start = at_;
    nanoseconds = 0;
    for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_)
      if (at_ - start < 9) nanoseconds = nanoseconds * 10 + (text_[at_] - '0');
    for (std::size_t digits = at_ - start; digits < 9; ++digits) nanoseconds *= 10;
    return at_ > start;
  }

 private:
  std::string_view text_;
  std::size_t at_ = 0;
};

struct FieldWidths {
  std::size_t year_min, year_max, other_min;
};
constexpr FieldWidths RFC3339_WIDTHS{4, 4, 2};
constexpr FieldWidths PATTERN_WIDTHS{1, 9, 1};  // strftime-style reading: unpadded numbers too

std::optional<std::chrono::year_month_day> read_date(TimeText& in, FieldWidths widths) {
  int year, month, day;
  if (!in.number(widths.year_min, widths.year_max, 999'999'999, year) || !in.literal('-') ||
      !in.number(widths.other_min, 2, 12, month) || !in.literal('-') || !in.number(widths.other_min, 2, 31, day))
    return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(day))};
  if (year > 32767 || !date.ok()) return std::nullopt;
  return date;
}

// Hours, minutes and seconds (60 for a leap second) as a duration.
std::optional<std::chrono::seconds> read_clock(TimeText& in, std::size_t min_width) {
  int hours, minutes, seconds;
  if (!in.number(min_width, 2, 23, hours) || !in.literal(':') || !in.number(min_width, 2, 59, minutes) ||
      !in.literal(':') || !in.number(min_width, 2, 60, seconds))
    return std::nullopt;
  return std::chrono::hours(hours) + std::chrono::minutes(minutes) + std::chrono::seconds(seconds);
}

// The instant, or none when the clock cannot hold it (nanoseconds since 1970 reach only from
// the year 1677 to 2262).
std::optional<ClockTime> instant(std::chrono::year_month_day date, std::chrono::seconds clock,
                                 std::int64_t nanoseconds) {
  std::chrono::seconds seconds = std::chrono::sys_days(date).time_since_epoch() + clock;
  constexpr auto LIMIT =
      std::chrono::duration_cast<std::chrono::seconds>(ClockTime::duration::max()) - std::chrono::seconds(1);
  if (seconds > LIMIT || seconds < -LIMIT) return std::nullopt;
  return ClockTime(std::chrono::duration_cast<ClockTime::duration>(seconds) + std::chrono::nanoseconds(nanoseconds));
}

}  // namespace

std::optional<ClockTime> parse_rfc3339(std::string_view text) {
  TimeText in(text);
  auto date = read_date(in, RFC3339_WIDTHS);
  char separator;
  if (!date || !in.one_of("Tt ", separator)) return std::nullopt;
  auto clock = read_clock(in, 2);
  if (!clock) return std::nullopt;
  std::int64_t nanoseconds = 0;
  if (in.literal('.') && !in.fraction(nanoseconds)) return std::nullopt;
  std::chrono::minutes offset{0};
  char sign;
  if (in.one_of("+-", sign)) {
    int hours, minutes;
    if (!in.number(2, 2, 23, hours) || !in.literal(':') || !in.number(2, 2, 59, minutes)) return std::nullopt;
    offset = std::chrono::hours(hours) + std::chrono::minutes(minutes);
    if (sign == '-') offset = -offset;
  } else if (!in.one_of("Zz", sign)) {
    return std::nullopt;
  }
  if (!in.done()) return std::nullopt;
  return instant(*date, *clock - offset, nanoseconds);
}

std::optional<ClockTime> parse_naive_utc(std::string_view text) {
  TimeText in(text);
  auto date = read_date(in, PATTERN_WIDTHS);
  if (!date || !in.literal(' ')) return std::nullopt;
  auto clock = read_clock(in, 1);
  if (!clock || !in.done()) return std::nullopt;
  return instant(*date, *clock, 0);
}

std::optional<std::chrono::year_month_day> parse_date(std::string_view text) {
  TimeText in(text);
  auto date = read_date(in, PATTERN_WIDTHS);
  if (!date || !in.done()) return std::nullopt;
  return date;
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
