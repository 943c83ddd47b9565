#include "writers/xml_text.hpp"

#include <gtest/gtest.h>

using namespace parlevo;

namespace {

struct TextCase {
  std::string_view name, input, expected;
};

constexpr TextCase XML_TEXT_CASES[] = {
    {"plain", "hello", "hello"},
    {"the five specials", "<a href=\"x\">&'</a>", "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;"},
    {"tab, line feed and carriage return stay", "a\tb\nc\rd", "a\tb\nc\rd"},
    {"NUL", std::string_view("a\0b", 3),
     "a\xEF\xBF\xBD"
     "b"},
    {"other controls", "\x01\x08\x0B\x0C\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"DEL and C1 controls are allowed", "\x7F\xC2\x85", "\x7F\xC2\x85"},
    {"U+FFFE and U+FFFF", "x\xEF\xBF\xBEy\xEF\xBF\xBFz", "x\xEF\xBF\xBDy\xEF\xBF\xBDz"},
    {"U+FFFD and other EF-led characters stay", "\xEF\xBF\xBD\xEF\xBC\x81", "\xEF\xBF\xBD\xEF\xBC\x81"},
    {"a lead byte at the very end", "end\xEF\xBF", "end\xEF\xBF"},
    {"non-ASCII and emoji", "caf\xC3\xA9 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xF0\x9F\x98\x80"},
};

constexpr TextCase XML_NAME_CASES[] = {
    {"ordinary", "sender", "sender"},
    {"empty", "", "_"},
    {"leading digit", "2fa", "_2fa"},
    {"leading underscore stays", "_resolved_sender_name", "_resolved_sender_name"},
    {"micro sign is not a name character", "a\xC2\xB5", "a_"},
    {"superscript two at the start becomes the prefix", "\xC2\xB2x", "_x"},
    {"accents and CJK stay", "caf\xC3\xA9_\xE5\x90\x8D", "caf\xC3\xA9_\xE5\x90\x8D"},
    {"leading combining mark",
     "\xCC\x81"
     "a",
     "_\xCC\x81"
     "a"},
    {"colon, space and hyphen-start", ":a b", "_a_b"},
    {"hyphen and dot inside stay", "a-b.c", "a-b.c"},
    {"leading hyphen", "-x", "_-x"},
};

}  // namespace

TEST(append_xml_text, escapes_and_replaces_characters_xml_forbids) {
  for (const auto& c : XML_TEXT_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_text(c.input), c.expected);
  }
}

TEST(xml_name, gives_names_xml_accepts) {
  for (const auto& c : XML_NAME_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(xml_name(c.input), c.expected);
  }
}
