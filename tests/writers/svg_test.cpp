#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view SVG_HEAD_LINE = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>)";
constexpr std::string_view BACKGROUND_AND_TITLE =
    "  <rect width=\"100%\" height=\"100%\" fill=\"#f0f2f5\" />\n"
    "  <text x=\"20\" y=\"30\" font-family=\"sans-serif\" font-size=\"18\" font-weight=\"bold\" "
    "fill=\"#1c1e21\">Chat Export</text>\n";

std::string svg_of(std::string_view json) {
  std::string svg = text_of(write_svg, records_of(json));
  keep_output(svg, "svg");
  return svg;
}

std::string svg_start(int height) {
  return std::string(SVG_HEAD_LINE) + "\n<svg width=\"800\" height=\"" + std::to_string(height) +
         "\" xmlns=\"http://www.w3.org/2000/svg\">\n" + std::string(BACKGROUND_AND_TITLE);
}

std::string text_line(int x, int y, std::string_view line) {
  return "  <text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
         "\" font-family=\"sans-serif\" font-size=\"12\" fill=\"#050505\">" + std::string(line) + "</text>\n";
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(write_svg, empty_list_gives_a_canvas_of_height_110) { EXPECT_EQ(svg_of("[]"), svg_start(110) + "\n</svg>"); }

TEST(write_svg, draws_a_received_bubble_on_the_left) {
  EXPECT_EQ(svg_of(R"([{"sender":"A & B","uid":"u1","status":"active","timestamp":"T","text":"a<b"}])"),
            svg_start(178) +
                "  <rect x=\"20\" y=\"60\" width=\"360\" height=\"53\" rx=\"8\" fill=\"#ffffff\" stroke=\"#ddd\" />\n"
                "  <text x=\"30\" y=\"80\" font-family=\"sans-serif\" font-size=\"12\" font-weight=\"bold\" "
                "fill=\"#1c1e21\">A &amp; B</text>\n"
                "  <text x=\"140\" y=\"80\" font-family=\"monospace\" font-size=\"10\" fill=\"#65676b\">ID: u1</text>\n"
                "  <circle cx=\"240\" cy=\"76\" r=\"4\" fill=\"#31a24c\" />\n"
                "  <text x=\"255\" y=\"80\" font-family=\"sans-serif\" font-size=\"10\" fill=\"#8a8d91\">T</text>\n" +
                text_line(30, 102, "a&lt;b") + "</svg>");
}

TEST(write_svg, draws_an_own_message_of_three_lines_on_the_right) {
  std::string svg = svg_of(R"([{"sender":"me","status":"busy","text":
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen"}])");
  EXPECT_TRUE(contains(svg, R"(<rect x="420" y="60" width="360" height="89" rx="8" fill="#e7f3ff" stroke="#ddd" />)"));
  EXPECT_TRUE(contains(svg, R"(<circle cx="640" cy="76" r="4" fill="#bec3c9" />)"));
  EXPECT_TRUE(contains(svg, text_line(430, 102, "one two three four five six seven eight nine") +
                                text_line(430, 118, "ten eleven twelve thirteen fourteen fifteen") +
                                text_line(430, 134, "sixteen")));
  EXPECT_TRUE(svg.starts_with(svg_start(60 + 89 + 15 + 50)));
}

TEST(write_svg, wraps_by_bytes_and_keeps_long_words_whole) {
  const std::string long_word(50, 'x');
  const std::string accented = "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9";  // 20 bytes
  std::string svg = svg_of("[{\"text\":\"" + long_word + " y\"},{\"text\":\"" + accented + " " + accented + " " +
                           accented + "\"},{\"text\":\"  \"}]");
  // Bubbles of 2, 2 and 1 lines: 71 + 15, 71 + 15, 53 + 15.
  EXPECT_TRUE(contains(svg, text_line(30, 102, long_word) + text_line(30, 118, "y")));
  EXPECT_TRUE(contains(svg, text_line(30, 188, accented + " " + accented) + text_line(30, 204, accented)));
  EXPECT_TRUE(contains(svg, "<rect x=\"20\" y=\"232\" width=\"360\" height=\"53\""));
  EXPECT_TRUE(contains(svg, text_line(30, 274, "")));
  EXPECT_TRUE(svg.starts_with(svg_start(232 + 53 + 15 + 50)));
}

TEST(write_svg, forbidden_xml_characters_become_replacement_characters) {
  std::string svg = svg_of(R"([{"sender":"a\u0001b","text":"x\u0002y"}])");
  EXPECT_TRUE(contains(svg, ">a\uFFFDb</text>"));
  EXPECT_TRUE(contains(svg, ">x\uFFFDy</text>"));
}

TEST(write_svg, bubbles_follow_each_other_across_pieces) {
  // More records than one piece holds; every bubble is 53 high, so record i stands at 60 + 68 i.
  std::string json = "[";
  for (int i = 0; i < 5000; ++i) json += std::string(i ? "," : "") + "{\"text\":\"m" + std::to_string(i) + "\"}";
  std::string svg = text_of(write_svg, records_of(json + "]"));
  EXPECT_TRUE(svg.starts_with(svg_start(60 + 68 * 5000 + 50)));
  for (int i : {0, 2047, 2048, 4095, 4096, 4999}) {
    SCOPED_TRACE(i);
    std::string text = "m";
    text += std::to_string(i);
    EXPECT_TRUE(contains(svg, text_line(30, 60 + 68 * i + 42, text)));
  }
}
