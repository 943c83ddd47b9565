#include <gtest/gtest.h>

#include "tests/writers/package_reading.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view CHAPTER_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head><title>Chat Log</title></head>\n<body>\n  <h1>Chat Log</h1>\n  ";
constexpr std::string_view CHAPTER_TAIL = "\n</body>\n</html>";

std::vector<ZipEntry> epub_of(std::string_view json) { return package_of(write_epub, records_of(json), "epub"); }

std::string bubble_of(std::string_view json) {
  auto bubbles = build_epub_bubbles(records_of(json));
  EXPECT_EQ(bubbles.size(), 1u);
  return bubbles.empty() ? "" : bubbles[0];
}

}  // namespace

TEST(write_epub, an_empty_list_gives_five_entries_and_an_empty_chapter) {
  FixedClock clock;
  auto entries = epub_of("[]");
  ASSERT_EQ(entry_names(entries), (std::vector<std::string>{"mimetype", "META-INF/container.xml", "OEBPS/content.opf",
                                                            "OEBPS/nav.xhtml", "OEBPS/chapter1.xhtml"}));
  EXPECT_EQ(entries[0].content, "application/epub+zip");
  EXPECT_EQ(entries[0].method, 0);
  EXPECT_EQ(entries[1].content.size(), 251u);
  EXPECT_EQ(entries[3].content.size(), 271u);
  EXPECT_EQ(entries[4].content, std::string(CHAPTER_HEAD) + std::string(CHAPTER_TAIL));
  // The chapter's head and tail, as long as the format asks.
  EXPECT_EQ(entries[4].content.size(), 149u + 16u);
  EXPECT_EQ(entries[4].content.rfind("\n</body>"), 149u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.dos_date_time, DOS_EPOCH) << entry.name;
    if (entry.name != "mimetype") {
      EXPECT_EQ(entry.method, 8) << entry.name;
    }
  }
}

TEST(write_epub, the_package_document_carries_the_title_creator_and_whole_seconds_in_utc) {
  FixedClock clock;
  auto entries = epub_of("[]");
  ASSERT_EQ(entries.size(), 5u);
  const std::string& opf = entries[2].content;
  for (std::string_view part :
       {"    <dc:title>Chat Export</dc:title>\n", "    <dc:creator>Chat Conversion Engine</dc:creator>\n",
        "    <dc:identifier id=\"uid\">urn:chat:export</dc:identifier>\n",
        "    <meta property=\"dcterms:modified\">2024-05-01T12:30:05Z</meta>\n",
        "    <itemref idref=\"chapter1\"/>\n  </spine>\n</package>"})
    EXPECT_NE(opf.find(part), std::string::npos) << part;
}

TEST(build_epub_bubbles, writes_a_whole_bubble) {
  EXPECT_EQ(
      bubble_of(R"([{"sender":"A & B","id":7,"status":"away","timestamp":"T<1>","text":"hi\nthere"}])"),
      "<div style=\"text-align: left;; margin-bottom: 20px; border-bottom: 1px solid #eee; padding-bottom: 10px;\">\n"
      "<p><span style=\"font-weight: bold;\">A &amp; B</span> <small style=\"color: #65676b;\">(ID: 7)</small> \n"
      "<span style=\"color: #8a8d91; font-size: 0.8em;\">&#9679;</span> <small style=\"color: #8a8d91;\">[T&lt;1&gt;]"
      "</small></p>\n<p style=\"font-size: 1.1em; color: #050505;\">hi\nthere</p></div>");
}

TEST(build_epub_bubbles, chooses_the_side_the_dot_and_the_time) {
  struct Case {
    std::string_view json, part;
  };
  const Case cases[] = {
      {R"([{"sender":"me","status":"active","text":"x"}])", "<div style=\"text-align: right;; margin-bottom: 20px;"},
      {R"([{"sender":"me","status":"active","text":"x"}])", "<span style=\"color: #31a24c;"},
      {R"([{"sender":"o","status":"Online","text":"x"}])", "<span style=\"color: #31a24c;"},
      {R"([{"sender":"o","text":"x"}])", "<span style=\"color: #8a8d91;"},
      {R"([{"sender":"o","text":"x"}])", "<small style=\"color: #8a8d91;\">[]</small>"},
      {R"([{"sender":"o","text":"bad \u0007 char"}])", ">bad \uFFFD char</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_NE(bubble_of(c.json).find(c.part), std::string::npos);
    epub_of(c.json);
  }
}

TEST(write_epub, joins_the_bubbles_of_many_records_in_order) {
  // Enough records for several pieces; epubcheck reads every kept book, and slowly.
  RecordList records = records_of(many_records_json(5000));
  auto entries = package_of(write_epub, records, "epub");
  ASSERT_EQ(entries.size(), 5u);
  std::string expected(CHAPTER_HEAD);
  auto bubbles = build_epub_bubbles(records);
  for (std::size_t i = 0; i < bubbles.size(); ++i) expected += (i ? "\n  " : "") + bubbles[i];
  EXPECT_TRUE(entries[4].content == expected + std::string(CHAPTER_TAIL));
}

TEST(write_epub, replaces_every_character_xml_forbids) {
  auto entries = package_of(write_epub, records_with_members(forbidden_characters_json()), "epub");
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    if (entry.name.ends_with(".ttf")) continue;
    EXPECT_FALSE(holds_forbidden_character(entry.content)) << entry.name;
  }
}
