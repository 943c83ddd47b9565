#include <gtest/gtest.h>
#include <thrift/protocol/TCompactProtocol.h>
#include <thrift/transport/TBufferTransports.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/writers/columnar_table.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/data/parquet/arrow_schema.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string key_name(std::string_view key) { return std::string(key); }

using apache::thrift::protocol::TCompactProtocol;
using apache::thrift::protocol::TType;
using apache::thrift::transport::TMemoryBuffer;

// Reads the fields of the struct at hand, handing each to `field(id, type)`, which reads it or
// gives false to have it skipped.
template <class Field>
void read_struct(TCompactProtocol& protocol, Field&& field) {
  std::string name;
  TType type;
  std::int16_t id;
  protocol.readStructBegin(name);
  for (protocol.readFieldBegin(name, type, id); type != apache::thrift::protocol::T_STOP;
       protocol.readFieldBegin(name, type, id)) {
    if (!field(id, type)) protocol.skip(type);
    protocol.readFieldEnd();
  }
  protocol.readStructEnd();
}

// The column names of the footer's schema (field 2 of the file metadata, each element's name is
// its field 4), read with Thrift's own compact protocol; the root element is left out.
std::vector<std::string> footer_column_names(const std::string& file) {
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = length << 8 | static_cast<unsigned char>(file[file.size() - 8 + i]);
  std::string footer = file.substr(file.size() - 8 - length, length);
  auto buffer = std::make_shared<TMemoryBuffer>(reinterpret_cast<std::uint8_t*>(footer.data()), length);
  TCompactProtocol protocol(buffer);
  std::vector<std::string> names;
  read_struct(protocol, [&](std::int16_t id, TType type) {
    if (id != 2 || type != apache::thrift::protocol::T_LIST) return false;
    TType element;
    std::uint32_t count = 0;
    protocol.readListBegin(element, count);
    for (std::uint32_t i = 0; i < count; ++i)
      read_struct(protocol, [&](std::int16_t field, TType) {
        if (field != 4) return false;
        protocol.readString(names.emplace_back());
        return true;
      });
    protocol.readListEnd();
    return true;
  });
  if (!names.empty()) names.erase(names.begin());
  return names;
}

// Writes the records, checks the magic and the column names, and keeps the file with the
// table it must give back for DuckDB, hyparquet and Arrow (label "readers").
void write_and_keep(const RecordList& records) {
  TempDir dir;
  std::string path = dir.path("out.parquet");
  auto written = write_output_file(write_parquet, WriterKind::Stream, records, path);
  ASSERT_TRUE(written) << written.error();
  std::string bytes = read_file(path);
  ASSERT_GE(bytes.size(), 12u);
  EXPECT_EQ(bytes.substr(0, 4), "PAR1");
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "PAR1");
  std::vector<std::string> keys;
  for (KeyId column : union_columns(records)) keys.emplace_back(records.keys().text(column));
  EXPECT_EQ(footer_column_names(bytes), keys);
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
  ASSERT_TRUE(write_output_file(write_parquet, WriterKind::Stream, RecordList{}, path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(write_parquet, refuses_a_column_whose_texts_reach_the_limit) {
  TempDir dir;
  RecordList records = records_with_members(R"([{"short": "ab", "long": "abcdef"}, {"long": "ghij"}])");
  TextSink refused, fits;
  Output refused_out(refused), fits_out(fits);
  EXPECT_EQ(write_parquet_capped(records, {}, refused_out, 10).error(),
            "Parquet cannot hold column \"long\": its texts together reach the limit of 10 bytes");
  EXPECT_TRUE(write_parquet_capped(records, {}, fits_out, 11));
}

TEST(write_parquet, gives_the_system_text_when_the_file_cannot_be_created) {
  TempDir dir;
  auto written = write_output_file(write_parquet, WriterKind::Stream, records_with_members(R"([{"a": "b"}])"),
                                   dir.path("missing/out.parquet"));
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
