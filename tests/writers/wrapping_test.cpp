#include "writers/wrapping.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace parlevo;

namespace {

// The lines built again from the breaks found when counting them.
std::vector<std::string> lines_from_starts(std::string_view text, std::size_t width) {
  std::vector<std::size_t> starts;
  std::size_t count = for_each_line_start(text, width, [&](std::size_t start) { starts.push_back(start); });
  std::vector<std::string> lines(1);
  for_each_line_at(
      text, starts,
      [&](std::string_view word) { lines.back() += (lines.back().empty() ? "" : " ") + std::string(word); },
      [&] { lines.emplace_back(); });
  lines.pop_back();
  EXPECT_EQ(lines.size(), count);
  return lines;
}

struct WrapCase {
  std::string_view input;
  std::size_t width;
  std::vector<std::string> expected;
};

TEST(wrap_text, packs_words_into_lines_that_their_breaks_give_again) {
  const WrapCase cases[] = {
      {"", 10, {""}},
      {" \n \t\n", 10, {""}},
      {"abcdefghijkl xy", 5, {"abcdefghijkl", "xy"}},
      {"a b", 3, {"a b"}},
      {"a b c", 3, {"a b", "c"}},
      {"one\n\ntwo", 80, {"one", "two"}},
      {"  lead \t trail  ", 80, {"lead trail"}},
      {"x\r\ny\r\n", 80, {"x", "y"}},
      {"a\u00a0b\u3000c", 80, {"a b c"}},
      {"\u00e9\u00e9 \u00e9", 6, {"\u00e9\u00e9", "\u00e9"}},  // widths count bytes
      {"\u00e9\u00e9 \u00e9", 7, {"\u00e9\u00e9 \u00e9"}},
      // Characters that share a first byte with white space stay in their word.
      {"\u00a9\u2014x \u20ac\u1681 \u3001", 80, {"\u00a9\u2014x \u20ac\u1681 \u3001"}},
      {"a\u0085b\u2028c\u202fd\u1680e\u205f", 80, {"a b c d e"}},
      {"ab\u2003cd", 2, {"ab", "cd"}},
      {"ab\u2003cd", 7, {"ab cd"}},
      {"ab\ncd", 80, {"ab", "cd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(wrap_text(c.input, c.width), c.expected);
    EXPECT_EQ(count_wrapped_lines(c.input, c.width), c.expected.size());
    EXPECT_EQ(lines_from_starts(c.input, c.width), c.expected);
  }
}

// Wrapping read character by character: the words of each line of the text, packed greedily.
std::vector<std::string> wrap_reference(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line, word;
  auto end_word = [&] {
    if (word.empty()) return;
    if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, ""));
    line += (line.empty() ? "" : " ") + word;
    word.clear();
  };
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    char32_t c = next_code_point(text, pos);
    if (c == '\n' || is_white_space(c))
      end_word();
    else
      word.append(text.substr(start, pos - start));
    if (c == '\n' && !line.empty()) lines.push_back(std::exchange(line, ""));
  }
  end_word();
  if (!line.empty()) lines.push_back(line);
  if (lines.empty()) lines.emplace_back();
  return lines;
}

TEST(wrap_text, matches_a_character_by_character_reading_of_long_texts_also_from_its_breaks) {
  // Texts longer than the 16 bytes tested at once, with every kind of separator at every offset.
  const std::string_view pieces[] = {"a",      "bc",     " ",      "  ",         "\n",           "\t",
                                     "\u00e9", "\u00a0", "\u2003", "\u2014",     "\u2764\ufe0f", "\u3000",
                                     "\u3001", "\u1680", "\u00a9", "\U0001F600", "xyzxyzxyz"};
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    for (int n = std::uniform_int_distribution<int>(0, 40)(random); n > 0; --n)
      text += pieces[std::uniform_int_distribution<std::size_t>(0, std::size(pieces) - 1)(random)];
    std::size_t width = std::uniform_int_distribution<std::size_t>(1, 50)(random);
    SCOPED_TRACE(text);
    auto expected = wrap_reference(text, width);
    ASSERT_EQ(wrap_text(text, width), expected);
    ASSERT_EQ(count_wrapped_lines(text, width), expected.size());
    ASSERT_EQ(lines_from_starts(text, width), expected);
  }
}

}  // namespace
