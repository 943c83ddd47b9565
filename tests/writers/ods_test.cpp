#include <gtest/gtest.h>

#include <filesystem>

#include "convert/conversion.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/package_reading.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view CONTENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content\n"
    "  xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
    "  xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
    "  xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">\n"
    "<office:body><office:spreadsheet>\n"
    "<table:table table:name=\"Chat Export\">\n";
constexpr std::string_view CONTENT_TAIL =
    "</table:table>\n</office:spreadsheet></office:body>\n</office:document-content>";

std::string cell(std::string_view text) {
  return "  <table:table-cell><text:p>" + std::string(text) + "</text:p></table:table-cell>\n";
}

std::string row(std::initializer_list<std::string_view> cells) {
  std::string text = "<table:table-row>\n";
  for (auto c : cells) text += cell(c);
  return text + "</table:table-row>\n";
}

// Records that each bring keys of their own, so that every one widens the table.
std::string records_with_own_keys(std::size_t records, std::size_t keys_each) {
  std::string json = "[";
  for (std::size_t r = 0; r < records; ++r) {
    json += r ? ",{" : "{";
    for (std::size_t k = 0; k < keys_each; ++k)
      json += (k ? ",\"r" : "\"r") + std::to_string(r) + "k" + std::to_string(k) + "\":\"v\"";
    json += "}";
  }
  return json + "]";
}

}  // namespace

TEST(write_ods, an_empty_list_gives_one_row_without_cells) {
  auto entries = package_of(write_ods, records_of("[]"), "ods");
  ASSERT_EQ(entry_names(entries), (std::vector<std::string>{"mimetype", "META-INF/manifest.xml", "content.xml"}));
  EXPECT_EQ(entries[0].content, "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(entries[0].method, 0);
  EXPECT_EQ(entries[1].content.size(), 353u);
  EXPECT_NE(entries[1].content.find("manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\""),
            std::string::npos);
  const std::string& content = entries[2].content;
  EXPECT_EQ(content, std::string(CONTENT_HEAD) + "<table:table-row>\n</table:table-row>\n" + std::string(CONTENT_TAIL));
  // The content's head and tail around the one row, as long as the format asks.
  const std::string empty_row = "<table:table-row>\n</table:table-row>\n";
  EXPECT_EQ(content.find(empty_row), 330u);
  EXPECT_EQ(content.size() - content.find(empty_row) - empty_row.size(), 77u);
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.dos_date_time, DOS_EPOCH) << entry.name;
    if (entry.name != "mimetype") {
      EXPECT_EQ(entry.method, 8) << entry.name;
    }
  }
}

TEST(write_ods, writes_every_value_as_display_text_in_the_column_union) {
  RecordList records =
      records_with_members(R"([{"a&b":true,"n":1.5,"o":{"k":"v"},"x":null},{"n":"<t>","z":"\u0002"},{}])");
  auto entries = package_of(write_ods, records, "ods");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2].content, std::string(CONTENT_HEAD) + row({"a&amp;b", "n", "o", "x", "z"}) +
                                    row({"true", "1.5", "{&quot;k&quot;:&quot;v&quot;}", "", ""}) +
                                    row({"", "&lt;t&gt;", "", "", "\uFFFD"}) + row({"", "", "", "", ""}) +
                                    std::string(CONTENT_TAIL));
}

TEST(write_ods, many_records_give_one_row_each) {
  RecordList records = records_with_members(many_records_json(30000));
  auto entries = package_of(write_ods, records, "ods");
  ASSERT_EQ(entries.size(), 3u);
  const std::string& content = entries[2].content;
  EXPECT_EQ(count_of(content, "<table:table-row>"), 30001u);
  EXPECT_EQ(count_of(content, "<table:table-cell>"), 30001u * 3);
  EXPECT_TRUE(content.ends_with(row({"29999", "message 29999 \u00fc\n", "false"}) + std::string(CONTENT_TAIL)));
}

TEST(write_ods, replaces_every_character_xml_forbids) {
  auto entries = package_of(write_ods, records_with_members(forbidden_characters_json()), "ods");
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    if (entry.name.ends_with(".ttf")) continue;
    EXPECT_FALSE(holds_forbidden_character(entry.content)) << entry.name;
  }
}

TEST(write_ods, holds_16384_columns_and_refuses_a_wider_table_without_leaving_a_file) {
  auto entries = package_of(write_ods, records_with_members(records_with_own_keys(16, 1024)), "ods");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(count_of(entries[2].content, "<table:table-cell>"), 17u * 16384);

  TempDir dir;
  std::string input = dir.write("chat.json", records_with_own_keys(20, 1000));
  std::string dest = dir.path("out.ods");
  ConvertOptions options;
  options.format = "ODS";
  options.filter = "All Data";
  auto result = run_conversion(input, std::nullopt, options, dest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "ODS cannot hold more than 16384 columns (these records have 20003)");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.root()), std::filesystem::directory_iterator()), 1);
}
