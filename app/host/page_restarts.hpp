#pragma once
// When a window stops loading again a page whose web process keeps ending.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace parlevo {

// A page that cannot stay up is of no use: its third end within a minute is not loaded again.
inline constexpr std::size_t PAGE_ENDS_BEFORE_GIVING_UP = 3;
inline constexpr std::int64_t PAGE_ENDS_WINDOW_US = 60'000'000;

// Whether the page whose web process ended at `now` (monotonic microseconds) is loaded again.
// `ends` holds the earlier ends within the window; it takes this one when the answer is yes.
bool may_load_page_again(std::deque<std::int64_t>& ends, std::int64_t now);

}  // namespace parlevo
