#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.hpp"
#include "tests/writers/columnar_table.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/data/parquet/arrow_schema.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string key_name(std::string_view key) { return std::string(key); }

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes the records and keeps the file, with the table it must give back, for DuckDB,
// hyparquet and Arrow (label "readers").
void write_and_keep(const RecordList& records) {
  TempDir dir;
  std::string path = dir.path("out.parquet");
  auto written = write_parquet(records, path);
  ASSERT_TRUE(written) << written.error();
  std::string bytes = file_text(path);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 4), "PAR1");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "PAR1");
  keep_columnar_output(path, "parquet", records, key_name);
}

}  // namespace

TEST(write_parquet, keeps_every_kind_of_value_as_text_for_the_readers) {
  write_and_keep(records_with_members(VALUE_KINDS));
}

// Keys with spaces, dots and letters outside ASCII name their columns unchanged; a record that
// lacks a key has null there, a JSON null is the empty text.
TEST(write_parquet, keeps_key_names_and_tells_missing_from_null) {
  write_and_keep(records_with_members(R"([
    {"user name": "Ana", "message.text": "hi", "größe": 1, "2fa": true, "empty": null},
    {"user name": "Ben"},
    {"message.text": "", "中文": "字"}
  ])"));
}

// Several pieces and pages per column, pages that are all null, all present or mixed.
TEST(write_parquet, writes_many_records_over_several_pages) {
  std::string json = "[";
  for (int i = 0; i < 12000; ++i) {
    if (i) json += ",";
    json += R"({"i":)" + std::to_string(i) + R"(,"text":")" + std::string(200, 'a' + i % 26) + R"(")";
    if (i % 1000 == 7) json += R"(,"rare":"r)" + std::to_string(i) + R"(")";
    if (i % 2 == 0) json += R"(,"even":"e")";
    json += "}";
  }
  write_and_keep(records_with_members(json + "]"));
}

TEST(write_parquet, writes_an_empty_file_for_no_records) {
  TempDir dir;
  std::string path = dir.write("out.parquet", "old content");
  ASSERT_TRUE(write_parquet(RecordList{}, path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(write_parquet, refuses_a_column_whose_texts_reach_the_limit) {
  TempDir dir;
  RecordList records = records_with_members(R"([{"short": "ab", "long": "abcdef"}, {"long": "ghij"}])");
  EXPECT_EQ(write_parquet(records, dir.path("out.parquet"), 10).error(),
            "Parquet cannot hold column \"long\": its texts together reach the limit of 10 bytes");
  EXPECT_TRUE(write_parquet(records, dir.path("out.parquet"), 11));
}

TEST(write_parquet, gives_the_system_text_when_the_file_cannot_be_created) {
  TempDir dir;
  auto written = write_parquet(records_with_members(R"([{"a": "b"}])"), dir.path("missing/out.parquet"));
  EXPECT_EQ(written.error(), "No such file or directory");
}

TEST(base64_encode, pads_to_whole_groups) {
  struct Case {
    std::string_view bytes, text;
  };
  constexpr Case CASES[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                            {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\xfe\x00", 3), "//4A"}};
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parquet::base64_encode(c.bytes), c.text);
  }
}
