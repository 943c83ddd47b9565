#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string head(int n) {
  return "// Chat Conversion Engine \u2014 vCard Export\r\n// Generated: " + std::string(FIXED_UTC_TEXT) +
         "\r\n// Total Records Scanned: " + std::to_string(n) + "\r\n";
}

std::string contact(std::string_view sender, std::string_view extra_lines = "") {
  return "\r\nBEGIN:VCARD\r\nVERSION:3.0\r\nFN:" + std::string(sender) + "\r\nN:" + std::string(sender) + ";;\r\n" +
         std::string(extra_lines) +
         "NOTE:Extracted by Chat Conversion Engine from chat data\r\nREV:20240501T123005Z\r\nEND:VCARD\r\n";
}

std::string vcard_of(std::string_view json) {
  FixedClock clock;
  return text_of(write_vcard, records_of(json));
}

}  // namespace

TEST(write_vcard, empty_list_gives_the_three_head_texts) { EXPECT_EQ(vcard_of("[]"), head(0)); }

TEST(write_vcard, one_contact_per_distinct_sender_from_its_first_record) {
  EXPECT_EQ(vcard_of(R"([{"sender":"Ann","text":"1"},
                         {"sender":"Bob","mail":"bob@x.org","email":"","tel":"+1 555","text":"2"},
                         {"sender":"Ann","email":"ann@x.org","text":"3"},
                         {"text":"no sender"},
                         {"sender":"unknown","text":"lower case is a name"},
                         {"sender":"Doe, J.; Jr","phone":"1","mobile":"2","text":"4"}])"),
            head(6) + contact("Ann") + contact("Bob", "EMAIL:bob@x.org\r\nTEL;TYPE=CELL:+1 555\r\n") +
                contact("unknown") + contact("Doe, J.; Jr", "TEL;TYPE=CELL:1\r\n"));
}

TEST(write_vcard, senders_compare_exactly) {
  std::string cards = vcard_of(R"([{"sender":"ann"},{"sender":"Ann"},{"sender":"Ann "},{"sender":"ann"}])");
  EXPECT_EQ(cards, head(4) + contact("ann") + contact("Ann") + contact("Ann "));
}
