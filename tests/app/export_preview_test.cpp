#include "app/export_preview.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::TempDir;

namespace {

std::unique_ptr<ExportPreview> open_text(const TempDir& dir, std::string_view name, std::string_view text) {
  std::filesystem::create_directories(dir.root() / "temp");
  auto preview = ExportPreview::open(dir.write(name, text), dir.root() / "temp");
  EXPECT_TRUE(preview) << (preview ? "" : preview.error());
  return preview ? std::move(*preview) : nullptr;
}

std::string numbers_array(int count) {
  std::string text = "[";
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += std::to_string(i);
  }
  return text + "]";
}

struct SummaryCase {
  std::string_view name, text;
  bool parsed;
  std::uint64_t records, lines;
};

constexpr SummaryCase SUMMARY_CASES[] = {
    {"list.json", "[{}, {}, {}]", true, 3, 5},
    {"first_list.json", R"({"meta": {"a": 1}, "messages": [1, 2], "more": [1]})", true, 2, 12},
    {"no_list.json", R"({"a": 1})", true, 1, 3},
    {"number.json", "5", true, 1, 1},
    {"empty_list.json", "[]", true, 0, 1},
    // Values the page shows no text for.
    {"null.json", "null", true, 0, 0},
    {"false.json", "false", true, 1, 0},
    {"zero.json", "0", true, 1, 0},
    {"empty_text.json", R"("")", true, 1, 0},
    {"malformed.json", R"({"a": )", false, 0, 0},
    {"empty.json", "", false, 0, 0},
    {"lines.jsonl", "{\"a\":1}\r\n\n  \n[2]\n3\n", true, 3, 9},
    {"bad_line.jsonl", "{\"a\":1}\n{oops}\n", false, 0, 0},
};

}  // namespace

TEST(export_preview, counts_records_and_lines_as_the_page_does) {
  TempDir dir;
  for (const SummaryCase& c : SUMMARY_CASES) {
    SCOPED_TRACE(c.name);
    auto preview = open_text(dir, c.name, c.text);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->summary().parsed, c.parsed);
    EXPECT_EQ(preview->summary().records, c.records);
    EXPECT_EQ(preview->summary().lines, c.lines);
    EXPECT_EQ(preview->lines(0, 1000).size(), c.lines);
  }
}

TEST(export_preview, text_is_the_engines_two_space_indentation) {
  TempDir dir;
  auto preview = open_text(dir, "chat.json", R"({"a": [1, 2], "b": {"c": "x\ny"}, "d": []})");
  std::vector<std::string> expected{"{",          "  \"a\": [",           "    1,", "    2",       "  ],",
                                    "  \"b\": {", "    \"c\": \"x\\ny\"", "  },",   "  \"d\": []", "}"};
  EXPECT_EQ(preview->lines(0, 100), expected);
}

// Lines are found from an offset kept every few dozen lines; ranges across those steps and
// at the end must still give exactly the lines asked for.
TEST(export_preview, gives_any_range_of_lines) {
  TempDir dir;
  auto preview = open_text(dir, "numbers.json", numbers_array(1000));
  ASSERT_EQ(preview->summary().lines, 1002u);
  struct Range {
    std::uint64_t first;
    std::size_t count;
    std::vector<std::string> expected;
  };
  const Range ranges[] = {
      {0, 2, {"[", "  0,"}}, {63, 3, {"  62,", "  63,", "  64,"}},
      {128, 1, {"  127,"}},  {999, 5, {"  998,", "  999", "]"}},
      {1001, 1, {"]"}},      {1002, 10, {}},
      {5000, 1, {}},         {10, 0, {}},
  };
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.first);
    EXPECT_EQ(preview->lines(range.first, range.count), range.expected);
  }
}

TEST(export_preview, size_figure_counts_what_the_page_would_decode) {
  TempDir dir;
  // Byte-order mark dropped; "é" one unit, the emoji two.
  auto preview = open_text(dir, "units.json", "\xEF\xBB\xBF[\"\xC3\xA9\xF0\x9F\x98\x80\"]");
  EXPECT_EQ(preview->summary().text_units, 7u);
  auto unparsed = open_text(dir, "unparsed.json", "[1,");
  EXPECT_EQ(unparsed->summary().text_units, 3u);
}

TEST(export_preview, cuts_a_very_long_line_at_a_character) {
  TempDir dir;
  // The line is `  "aaa...é..."`: the cut falls inside the "é", which goes whole.
  std::string long_text(ExportPreview::MAX_LINE_BYTES, 'a');
  long_text[ExportPreview::MAX_LINE_BYTES - 4] = '\xC3';
  long_text[ExportPreview::MAX_LINE_BYTES - 3] = '\xA9';
  auto preview = open_text(dir, "long.json", "[\"" + long_text + "\"]");
  std::string line = preview->lines(1, 1).at(0);
  EXPECT_EQ(line.size(), ExportPreview::MAX_LINE_BYTES - 1 + 3);
  EXPECT_TRUE(line.ends_with("a\xE2\x80\xA6")) << line.substr(line.size() - 8);
  EXPECT_EQ(preview->lines(2, 1), std::vector<std::string>{"]"});
}

TEST(export_preview, refuses_a_file_it_cannot_read_and_leaves_no_file_behind) {
  TempDir dir;
  auto kept = open_text(dir, "kept.json", numbers_array(10));
  auto missing = ExportPreview::open(dir.path("missing.json"), dir.root() / "temp");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read file: No such file or directory");
  auto folder = ExportPreview::open(dir.root().string(), dir.root() / "temp");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(std::filesystem::is_empty(dir.root() / "temp"));
}

TEST(preview_table, replaces_and_removes_by_path) {
  TempDir dir;
  PreviewTable table;
  std::shared_ptr<const ExportPreview> first = open_text(dir, "a.json", "[1]");
  std::shared_ptr<const ExportPreview> second = open_text(dir, "b.json", "[1, 2]");
  table.put("/x/a.json", first);
  table.put("/x/a.json", second);
  EXPECT_EQ(table.find("/x/a.json"), second);
  table.remove("/x/a.json");
  EXPECT_EQ(table.find("/x/a.json"), nullptr);
  EXPECT_EQ(preview_summary_json(second->summary()), R"({"parsed":true,"records":2,"lines":4,"textUnits":6})");
}
