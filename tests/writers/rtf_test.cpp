#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

const std::string RTF_HEAD =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}"
    "{\\f1\\fnil\\fcharset0 Calibri;}}\n"
    "{\\colortbl ;\\red37\\green99\\blue235;\\red136\\green136\\blue136;\\red49\\green162\\blue76;}\n"
    "{\\*\\generator Chat Conversion Engine \u2014 Native Engine;}\\viewkind4\\uc1\n"
    "\\pard\\sa200\\sl276\\slmult1\\f1\\fs32\\b Chat Export\\b0\\fs22\\par\n"
    "\\par\n";

std::string rtf_of(std::string_view json) {
  std::string rtf = text_of(write_rtf, records_of(json));
  keep_output(rtf, "rtf");
  return rtf;
}

std::string record_lines(std::string_view align, std::string_view sender, std::string_view id, std::string_view dot,
                         std::string_view time, std::string_view text) {
  return std::string(align) + "\\b\\cf1 " + std::string(sender) + "\\cf0\\b0  \\f0\\fs18 ID: " + std::string(id) +
         "\\f1\\fs22  " + std::string(dot) + " \\u9679?\\cf2  [" + std::string(time) + "]\\cf0\\par\n" +
         std::string(align) + "\\sa120\\fs24 " + std::string(text) + "\\par\\par\n";
}

}  // namespace

TEST(write_rtf, empty_list_gives_the_head_and_the_closing_brace) {
  EXPECT_EQ(rtf_of("[]"), RTF_HEAD + "}");
  EXPECT_EQ(RTF_HEAD.find('\n'), 115u);
  EXPECT_EQ(RTF_HEAD.find('\n', 116) - 116, 84u);
}

TEST(write_rtf, writes_two_paragraphs_per_record) {
  EXPECT_EQ(rtf_of(R"([
    {"sender":"a{b}\\c","uid":"7","status":"Online","timestamp":"T1","text":"x {y}\nz"},
    {"sender":"Me","from_me":true,"status":"busy","text":"own"},
    {"status":"on{line}","text":"t"}])"),
            RTF_HEAD + record_lines("\\ql ", "abc", "7", "\\cf3", "T1", "x y\nz") +
                record_lines("\\qr ", "Me", "N/A", "\\cf2", "", "own") +
                record_lines("\\ql ", "Unknown", "N/A", "\\cf3", "", "t") + "}");
}

TEST(write_rtf, characters_outside_ascii_become_unicode_escapes) {
  // UTF-16 code units as signed 16-bit numbers; beyond U+FFFF two of them.
  std::string rtf = rtf_of(R"([{"sender":"Jos\u00e9","text":"\u20ac \uffee \ud83d\ude00"}])");
  EXPECT_NE(rtf.find("\\b\\cf1 Jos\\u233?\\cf0"), std::string::npos);
  EXPECT_NE(rtf.find("\\fs24 \\u8364? \\u-18? \\u-10179?\\u-8704?\\par"), std::string::npos);
}
