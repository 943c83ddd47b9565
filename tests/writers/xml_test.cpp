#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

const std::string DECLARATION = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::string root(int count) {
  return DECLARATION + "<chat_export generated=\"" + std::string(FIXED_UTC_TEXT) + "\" total_records=\"" +
         std::to_string(count) + "\">\n";
}

// Every output goes to the reader checks, which parse it with xmllint.
std::string xml_of(std::string_view json) {
  FixedClock clock;
  std::string xml = text_of(write_xml, records_of(json));
  keep_output(xml, "xml");
  return xml;
}

}  // namespace

TEST(write_xml, empty_list_gives_three_lines) { EXPECT_EQ(xml_of("[]"), root(0) + "</chat_export>"); }

TEST(write_xml, each_record_lists_its_own_keys) {
  EXPECT_EQ(xml_of(R"([{"sender":"Ana","message":"hi"},{"text":"yo","n":null,"ok":true,"v":2.5}])"),
            root(2) +
                "  <record index=\"1\">\n"
                "    <sender>Ana</sender>\n"
                "    <message>hi</message>\n"
                "  </record>\n"
                "  <record index=\"2\">\n"
                "    <text>yo</text>\n"
                "    <n></n>\n"
                "    <ok>true</ok>\n"
                "    <v>2.5</v>\n"
                "  </record>\n"
                "</chat_export>");
}

struct FieldCase {
  std::string_view name, member, element;
};

constexpr FieldCase FIELD_CASES[] = {
    {"space in the key", R"("first name":"x")", "<first_name>x</first_name>"},
    {"dot in the key", R"("user.id":"x")", "<user_id>x</user_id>"},
    {"accented key", R"("caf\u00e9":"x")", "<caf\xC3\xA9>x</caf\xC3\xA9>"},
    {"key with a leading digit", R"("2fa":"x")", "<_2fa>x</_2fa>"},
    {"empty key", R"("":"x")", "<_>x</_>"},
    {"key with a micro sign", R"("a\u00b5":"x")", "<a_>x</a_>"},
    {"the five specials", R"("t":"<&>\"'")", "<t>&lt;&amp;&gt;&quot;&apos;</t>"},
    {"control characters", R"("t":"a\u0000b\u001bc")",
     "<t>a\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"
     "c</t>"},
    {"noncharacter U+FFFF", R"("t":"a\uffffb")",
     "<t>a\xEF\xBF\xBD"
     "b</t>"},
    {"line feeds stay", R"("t":"one\ntwo")", "<t>one\ntwo</t>"},
    {"false", R"("f":false)", "<f>false</f>"},
};

TEST(write_xml, writes_every_key_as_a_valid_element) {
  for (const auto& c : FIELD_CASES) {
    SCOPED_TRACE(c.name);
    std::string xml = xml_of("[{\"text\":\"m\"," + std::string(c.member) + "}]");
    EXPECT_EQ(xml, root(1) + "  <record index=\"1\">\n    <text>m</text>\n    " + std::string(c.element) +
                       "\n  </record>\n</chat_export>");
  }
}

TEST(write_xml, numbers_records_from_one_across_pieces) {
  std::string json = "[";
  for (int i = 0; i < 5000; ++i) {
    if (i) json += ',';
    json += "{\"text\":\"m" + std::to_string(i) + "\"}";
  }
  std::string xml = xml_of(json + "]");
  EXPECT_NE(xml.find("  <record index=\"1\">\n    <text>m0</text>\n"), std::string::npos);
  EXPECT_NE(xml.find("  <record index=\"5000\">\n    <text>m4999</text>\n  </record>\n</chat_export>"),
            std::string::npos);
}
