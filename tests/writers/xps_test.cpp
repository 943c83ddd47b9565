#include <gtest/gtest.h>

#include "tests/writers/package_reading.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view PAGE_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"816\" Height=\"1056\" "
    "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\"><Canvas RenderTransform=\"1, 0, 0, 1, 96, "
    "96\">";
constexpr std::string_view PAGE_TAIL = "</Canvas></FixedPage>";
constexpr std::string_view DOCUMENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";

std::string glyphs(std::string_view fill, int size, int x, int y, std::string_view text) {
  return "<Glyphs Fill=\"" + std::string(fill) + "\" FontUri=\"/Resources/Fonts/Arial.ttf\" FontRenderingEmSize=\"" +
         std::to_string(size) + "\" OriginX=\"" + std::to_string(x) + "\" OriginY=\"" + std::to_string(y) +
         "\" UnicodeString=\"" + std::string(text) + "\" />";
}

std::string first_page(std::string_view json) { return build_xps_page(records_of(json), 0); }

std::string json_of_records(std::size_t count) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ",";
    json += R"({"sender":"s","text":"m)" + std::to_string(i) + "\"}";
  }
  return json + "]";
}

}  // namespace

TEST(write_xps, an_empty_list_gives_one_empty_page_and_the_parts_viewers_need) {
  auto entries = package_of(write_xps, records_of("[]"), "xps");
  ASSERT_EQ(entry_names(entries),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "FixedDocumentSequence.fdseq",
                                      "Documents/1/FixedDocument.fdoc", "Resources/Fonts/Arial.ttf",
                                      "Documents/1/Pages/1.fpage", "Documents/1/Pages/_rels/1.fpage.rels"}));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, 8) << entry.name;
    EXPECT_EQ(entry.dos_date_time, DOS_EPOCH) << entry.name;
    if (entry.name != "Resources/Fonts/Arial.ttf") {
      EXPECT_EQ(entry.content.find('\n'), std::string::npos) << entry.name;
    }
  }
  EXPECT_EQ(entries[2].content.size(), 194u);
  EXPECT_EQ(entries[3].content, std::string(DOCUMENT_HEAD) + "<PageContent Source=\"Pages/1.fpage\"/></FixedDocument>");
  EXPECT_EQ(entries[5].content, std::string(PAGE_HEAD) + std::string(PAGE_TAIL));
  // The heads of the document and of a page, as long as the format asks.
  EXPECT_EQ(entries[3].content.find("<PageContent"), 102u);
  EXPECT_EQ(entries[5].content.find("</Canvas>"), 186u);
  for (std::string_view type : {"fpage", "fdseq", "fdoc", "rels", "ttf"})
    EXPECT_NE(entries[0].content.find("<Default Extension=\"" + std::string(type) + "\""), std::string::npos) << type;
  EXPECT_NE(entries[1].content.find("Target=\"/FixedDocumentSequence.fdseq\""), std::string::npos);
  EXPECT_NE(entries[6].content.find("required-resource\" Target=\"/Resources/Fonts/Arial.ttf\""), std::string::npos);
  // A TrueType font file.
  EXPECT_EQ(entries[4].content.substr(0, 4), std::string("\0\1\0\0", 4));
  EXPECT_GT(entries[4].content.size(), 100000u);
}

TEST(write_xps, puts_thirty_records_on_a_page) {
  for (auto [records, pages] : {std::pair<std::size_t, std::size_t>{30, 1}, {31, 2}, {61, 3}}) {
    SCOPED_TRACE(records);
    auto entries = package_of(write_xps, records_of(json_of_records(records)), "xps");
    ASSERT_EQ(entries.size(), 5 + 2 * pages);
    EXPECT_EQ(xps_page_count(records), pages);
    EXPECT_EQ(count_of(entries[3].content, "<PageContent "), pages);
    const std::string& last = entries[entries.size() - 2].content;
    EXPECT_EQ(entries[entries.size() - 2].name, "Documents/1/Pages/" + std::to_string(pages) + ".fpage");
    // The last page starts again at the top.
    EXPECT_NE(last.find("Data=\"M 20,0 h 280 v 48 h -280 Z\""), std::string::npos);
    std::size_t on_last = records - (pages - 1) * 30;
    EXPECT_EQ(count_of(last, "<Path "), on_last);
  }
}

TEST(build_xps_page, draws_a_record_of_another_party_on_the_left) {
  EXPECT_EQ(first_page(R"([{"sender":"A & B","id":7,"text":"hello"},{"sender":"x","text":"y"}])"),
            std::string(PAGE_HEAD) + "<Path Fill=\"#FFFFFF\" Data=\"M 20,0 h 280 v 48 h -280 Z\" />" +
                glyphs("#1C1E21", 10, 30, 12, "A &amp; B (ID: 7)") + glyphs("#65676B", 8, 250, 12, "[OFFLINE]") +
                glyphs("#050505", 11, 30, 26, "hello") +
                "<Path Fill=\"#FFFFFF\" Data=\"M 20,60 h 280 v 48 h -280 Z\" />" +
                glyphs("#1C1E21", 10, 30, 72, "x (ID: N/A)") + glyphs("#65676B", 8, 250, 72, "[OFFLINE]") +
                glyphs("#050505", 11, 30, 86, "y") + std::string(PAGE_TAIL));
}

TEST(build_xps_page, draws_an_own_message_of_three_lines_on_the_right) {
  std::string page = first_page(R"([{"sender":"me","status":"online","text":
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen"}])");
  EXPECT_NE(page.find("<Path Fill=\"#E0F2FE\" Data=\"M 320,0 h 280 v 80 h -280 Z\" />"), std::string::npos);
  EXPECT_NE(page.find(glyphs("#65676B", 8, 550, 12, "[ONLINE]")), std::string::npos);
  EXPECT_NE(page.find(glyphs("#050505", 11, 330, 26, "one two three four five six seven eight nine ten")),
            std::string::npos);
  EXPECT_NE(page.find(glyphs("#050505", 11, 330, 42, "eleven twelve thirteen fourteen fifteen sixteen")),
            std::string::npos);
  EXPECT_NE(page.find(glyphs("#050505", 11, 330, 58, "seventeen eighteen")), std::string::npos);
  EXPECT_EQ(count_of(page, "FontRenderingEmSize=\"11\""), 3u);
}

TEST(build_xps_page, writes_the_texts_of_the_glyph_runs) {
  const std::string long_word(60, 'w');
  struct Case {
    std::string json, run;
  };
  const Case cases[] = {
      {R"([{"sender":"s","status":"active","text":"x"}])", glyphs("#65676B", 8, 250, 12, "[OFFLINE]")},
      {R"([{"sender":"s","status":"busy","text":"x"}])", glyphs("#65676B", 8, 250, 12, "[OFFLINE]")},
      {R"([{"text":"x"}])", glyphs("#1C1E21", 10, 30, 12, "Unknown (ID: N/A)")},
      // An empty line still has its run; readers refuse a run without glyphs.
      {R"([{"sender":"s","text":" "}])", glyphs("#050505", 11, 30, 26, " ")},
      {R"([{"sender":"s","text":"a )" + long_word + R"("}])", glyphs("#050505", 11, 30, 42, long_word)},
      // Twenty-five two-byte letters fill a line of fifty bytes.
      {R"([{"sender":"s","text":")" + std::string(50, 'a') +
           " \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\"}]",
       glyphs("#050505", 11, 30, 58, "\u00e9")},
      // A text that starts with "{" is escaped, so that readers do not take it for a cluster map.
      {R"([{"sender":"{s}","text":"{x} < y \u0001"}])", glyphs("#050505", 11, 30, 26, "{}{x} &lt; y \uFFFD")},
      {R"([{"sender":"{s}","text":"x"}])", glyphs("#1C1E21", 10, 30, 12, "{}{s} (ID: N/A)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_NE(first_page(c.json).find(c.run), std::string::npos);
    package_of(write_xps, records_of(c.json), "xps");
  }
}

TEST(build_xps_page, keeps_thirty_tall_records_on_their_page) {
  std::string json = "[";
  for (int i = 0; i < 31; ++i)
    json += (i ? "," : "") + std::string(R"({"sender":"s","text":")") + std::string(400, 'x') + " " +
            std::string(400, 'y') + "\"}";
  json += "]";
  RecordList records = records_of(json);
  std::string page = build_xps_page(records, 0);
  EXPECT_EQ(count_of(page, "<Path "), 30u);
  // 29 boxes of 64 + 12 above the last one run past the page's bottom.
  EXPECT_NE(page.find("Data=\"M 20,2204 h 280 v 64 h -280 Z\""), std::string::npos);
  EXPECT_EQ(count_of(build_xps_page(records, 1), "<Path "), 1u);
}

TEST(write_xps, replaces_every_character_xml_forbids) {
  auto entries = package_of(write_xps, records_with_members(forbidden_characters_json()), "xps");
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    if (entry.name.ends_with(".ttf")) continue;
    EXPECT_FALSE(holds_forbidden_character(entry.content)) << entry.name;
  }
}
