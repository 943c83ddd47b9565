#include "app/host/page_restarts.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace parlevo;

namespace {

struct Case {
  const char* name;
  std::vector<int> ends_at_s;  // when the web process ended, in seconds
  std::vector<bool> loaded_again;
};

TEST(PageRestarts, TheThirdEndWithinAMinuteIsNotLoadedAgain) {
  const Case cases[] = {
      {"one end", {0}, {true}},
      {"three ends within a minute", {0, 10, 20}, {true, true, false}},
      {"three ends within exactly a minute", {0, 30, 60}, {true, true, false}},
      {"the first end a minute and more before the third", {0, 30, 61}, {true, true, true}},
      {"a fourth end soon after", {0, 30, 61, 62}, {true, true, true, false}},
      {"ends far apart", {0, 100, 200, 300}, {true, true, true, true}},
  };
  for (const Case& c : cases) {
    std::deque<std::int64_t> ends;
    std::vector<bool> answers;
    for (int at : c.ends_at_s) answers.push_back(may_load_page_again(ends, std::int64_t{at} * 1'000'000));
    EXPECT_EQ(answers, c.loaded_again) << c.name;
  }
}

}  // namespace
