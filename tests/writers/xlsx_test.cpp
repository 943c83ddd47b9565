#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/conversion.hpp"
#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TOO_LONG_TEXT = "String exceeds Excel's limit of 32,767 characters.";
constexpr std::string_view OUT_OF_RANGE_TEXT = "Worksheet row or column index out of range.";

// What the reader checks must find in the workbook: the column names and each row's display
// texts as the records hold them (the checks apply the XML character rule themselves).
std::string expected_cells(const RecordList& records) {
  std::vector<KeyId> columns = union_columns(records);
  std::string json = "{\"columns\":[";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) json += ",";
    append_json_string(json, records.keys().text(columns[c]));
  }
  json += "],\"rows\":[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    json += r ? ",[" : "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) json += ",";
      const Value* value = records[r].find(columns[c]);
      append_json_string(json, value ? value_to_display(*value, records.keys()) : "");
    }
    json += "]";
  }
  return json + "]}";
}

// Writes the workbook and keeps it, with its expected cells, for the reader checks.
std::string xlsx_of(const RecordList& records, std::string_view extension = "xlsx") {
  FixedClock clock;
  TempDir dir;
  std::string dest = dir.path("out.xlsx");
  auto written = write_output_file(write_xlsx, WriterKind::Package, records, dest);
  EXPECT_TRUE(written) << written.error();
  if (!written) return {};
  std::string file = read_file(dest);
  std::string kept = keep_output(file, extension);
  std::ofstream(kept + ".expected.json", std::ios::binary) << expected_cells(records);
  return file;
}

std::string object_with_keys(std::size_t count) {
  std::string json = "[{";
  for (std::size_t k = 0; k < count; ++k) json += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":\"v\"";
  return json + "}]";
}

// `count` records with an empty text each, the last one with the text "last".
std::string records_json(std::size_t count) {
  std::string json = "[";
  for (std::size_t r = 1; r < count; ++r) json += R"({"a":""},)";
  return json + R"({"a":"last"}])";
}

std::string text_record(std::size_t characters, std::string_view character) {
  std::string text;
  for (std::size_t i = 0; i < characters; ++i) text += character;
  return R"([{"text":")" + text + R"("}])";
}

// `before` short records, then one whose text has 40,000 characters.
std::string long_text_after(std::size_t before) {
  std::string json = "[";
  for (std::size_t r = 0; r < before; ++r) json += R"({"text":"short"},)";
  return json + text_record(40000, "x").substr(1);
}

std::vector<std::string> leftovers(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace

TEST(write_xlsx, writes_the_part_example_and_every_kind_of_value) {
  EXPECT_TRUE(xlsx_of(records_with_members(R"([{"a":1},{"b":null},{"c":true}])")).starts_with("PK"));
  EXPECT_TRUE(xlsx_of(records_with_members(VALUE_KINDS)).starts_with("PK"));
  EXPECT_TRUE(
      xlsx_of(records_with_members(R"([{"nested":[1,2],"object":{"k":"v","n":[true,null]}}])")).starts_with("PK"));
}

TEST(write_xlsx, an_empty_list_gives_the_sheet_without_cells) {
  EXPECT_TRUE(xlsx_of(records_of("[]")).starts_with("PK"));
}

// Texts that readers would otherwise read back changed: surrounding blanks, characters XML
// forbids, sequences that look like the sheet's own "_xHHHH_" escapes, carriage returns.
TEST(write_xlsx, texts_read_back_as_they_are) {
  xlsx_of(records_with_members(R"([
    {"padded": "  two blanks  ", "forbidden": "a\u0000b\u0001c\u001f\ufffe\uffffd", "tab": "a\tb",
     "escape-like": "_x0041_ _x005F_ _x005f_x0041_ _x41_ _xZZZZ_ __x0041__", "cr": "one\r\ntwo\rthree",
     "markup": "<b>&amp;</b> \"q\" 'a'", "unicode": "caf\u00e9 \u4e2d\u6587 \ud83d\ude00 \u200f"},
    {"": "empty key", "\u0001key": "forbidden in a key", "_x0042_": "escape-like key"}
  ])"));
}

TEST(write_xlsx, many_records_keep_their_order) {
  EXPECT_TRUE(xlsx_of(records_with_members(many_records_json(5000))).starts_with("PK"));
}

// Through the conversion's dispatch: the same bytes under both labels, kept under both
// extensions.
TEST(write_xlsx, xlsx_and_xls_give_identical_workbooks) {
  FixedClock clock;
  TempDir dir;
  auto parsed = parse_json_document(R"([{"sender":"Ann","text":"hi"},{"sender":"Bob","text":"yo","n":2}])");
  ASSERT_TRUE(parsed);
  const std::optional<JsonDocument> input(std::move(*parsed));
  for (auto [label, dest] : {std::pair{"XLSX", "out.xlsx"}, {"XLS", "out.xls"}}) {
    ConvertOptions options;
    options.format = label;
    options.filter = "All Data";
    auto result = run_conversion(std::nullopt, input, options, dir.path(dest));
    ASSERT_TRUE(result) << result.error();
  }
  std::string xlsx = read_file(dir.path("out.xlsx")), xls = read_file(dir.path("out.xls"));
  EXPECT_TRUE(xlsx.starts_with("PK"));
  EXPECT_EQ(xlsx, xls);
  xlsx_of(extract_records(*input), "xls");
}

// The sheet's limits, each just kept and just passed: 1,048,576 rows with the header, 16,384
// columns, 32,767 characters (not bytes) a cell.
TEST(write_xlsx, limits_of_the_sheet_end_the_conversion_with_their_text) {
  struct Case {
    std::string name, json;
    std::string_view error;  // empty: written
  };
  const Case cases[] = {
      {"1,048,575 records", records_json(1048575), ""},
      {"1,048,576 records", records_json(1048576), OUT_OF_RANGE_TEXT},
      {"16,384 columns", object_with_keys(16384), ""},
      {"16,385 columns", object_with_keys(16385), OUT_OF_RANGE_TEXT},
      {"32,767 two-byte characters", text_record(32767, "\u00e9"), ""},
      {"40,000 characters", text_record(40000, "x"), TOO_LONG_TEXT},
      {"40,000 characters after 20,000 records", long_text_after(20000), TOO_LONG_TEXT},
      {"a column name of 40,000 characters", R"([{")" + std::string(40000, 'k') + R"(":"v"}])", TOO_LONG_TEXT},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string dest = dir.path("out.xlsx");
    auto written = write_output_file(write_xlsx, WriterKind::Package, records_with_members(c.json), dest);
    if (c.error.empty()) {
      EXPECT_TRUE(written) << written.error();
      EXPECT_TRUE(read_file(dest).starts_with("PK"));
    } else {
      ASSERT_FALSE(written);
      EXPECT_EQ(written.error(), c.error);
    }
    fs::remove(dest);
  }
}

// A refused or failed conversion reports the error and leaves nothing at the destination and
// no temporary file beside it.
TEST(write_xlsx, a_failed_conversion_leaves_no_file) {
  struct Case {
    std::string name, json, dest;
    std::string_view error;
  };
  TempDir dir;
  const Case cases[] = {
      {"text of 40,000 characters", text_record(40000, "x"), "out.xlsx", TOO_LONG_TEXT},
      {"more rows than a sheet holds", records_json(1048576), "out.xls", OUT_OF_RANGE_TEXT},
      {"missing destination folder", R"([{"a":"b"}])", "missing/out.xlsx", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ConvertOptions options;
    options.format = c.dest.ends_with(".xls") ? "XLS" : "XLSX";
    options.filter = "All Data";
    auto input = parse_json_document(c.json);
    ASSERT_TRUE(input);
    auto result = run_conversion(std::nullopt, std::move(*input), options, dir.path(c.dest));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(leftovers(dir.root()), std::vector<std::string>{});
  }
}
