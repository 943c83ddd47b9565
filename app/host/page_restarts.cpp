#include "app/host/page_restarts.hpp"

namespace parlevo {

bool may_load_page_again(std::deque<std::int64_t>& ends, std::int64_t now) {
  while (!ends.empty() && now - ends.front() > PAGE_ENDS_WINDOW_US) ends.pop_front();
  if (ends.size() + 1 >= PAGE_ENDS_BEFORE_GIVING_UP) return false;  // this end counts too
  ends.push_back(now);
  return true;
}

}  // namespace parlevo
