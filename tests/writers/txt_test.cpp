#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

const std::string DOUBLE_RULE = [] {
  std::string rule;
  for (int i = 0; i < 59; ++i) rule += "\u2550";
  return rule;
}();
const std::string SINGLE_RULE = [] {
  std::string rule;
  for (int i = 0; i < 59; ++i) rule += "\u2500";
  return rule;
}();

std::string head(int count) {
  return DOUBLE_RULE + "\n  CHAT CONVERSION ENGINE \u2014 TEXT EXPORT\n  Generated: " + std::string(FIXED_UTC_TEXT) +
         "\n  Total Records: " + std::to_string(count) + "\n" + DOUBLE_RULE + "\n\n";
}

std::string tail(int count) {
  return SINGLE_RULE + "\n  End of export. " + std::to_string(count) + " records processed.";
}

std::string txt_of(std::string_view json) {
  FixedClock clock;
  return text_of(write_txt, records_of(json));
}

}  // namespace

TEST(write_txt, empty_list_gives_eight_lines) {
  std::string text = txt_of("[]");
  EXPECT_EQ(text, head(0) + tail(0));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);
  // The first line is the double rule of 59 characters of 3 bytes.
  EXPECT_EQ(text.find('\n'), 177u);
}

TEST(write_txt, writes_three_lines_per_record) {
  EXPECT_EQ(txt_of(R"([{"timestamp":"2024-01-01T10:00:00Z","sender":"Ana","text":"hi"},
                       {"sender":"Ben","text":"two\nlines","type":"message"}])"),
            head(2) +
                "[2024-01-01T10:00:00Z] Ana:\n  hi\n\n"
                "[] Ben:\n  two\nlines\n\n" +
                tail(2));
}

struct TypeCase {
  std::string_view name, type_field, text_line;
};

constexpr TypeCase TYPE_CASES[] = {
    {"image is tagged", R"("type":"image",)", "  [IMAGE] x"},
    {"capitalised Message is tagged", R"("type":"Message",)", "  [MESSAGE] x"},
    {"message is not tagged", R"("type":"message",)", "  x"},
    {"text is not tagged", R"("type":"text",)", "  x"},
    {"no type", "", "  x"},
    {"empty type", R"("type":"",)", "  x"},
    {"empty type falls through to message_type", R"("type":"","message_type":"voice",)", "  [VOICE] x"},
    {"numeric type", R"("type":3,)", "  [3] x"},
    {"full upper-casing", R"("type":"stra\u00dfe",)", "  [STRASSE] x"},
};

TEST(write_txt, tags_types_other_than_message_and_text) {
  for (const auto& c : TYPE_CASES) {
    SCOPED_TRACE(c.name);
    std::string json = "[{" + std::string(c.type_field) + R"("sender":"A","text":"x"})";
    json += "]";
    EXPECT_EQ(txt_of(json), head(1) + "[] A:\n" + std::string(c.text_line) + "\n\n" + tail(1));
  }
}

TEST(write_txt, leaves_values_unescaped) {
  std::string text = txt_of(R"([{"sender":"<A&B>","text":"\"quoted\" \\ tab\there"}])");
  EXPECT_NE(text.find("[] <A&B>:\n  \"quoted\" \\ tab\there\n"), std::string::npos);
}
