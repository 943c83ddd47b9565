#include <avro.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/writers/columnar_table.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

using Cell = std::optional<std::string>;

// What avro-c's own reader gives back.
struct AvroFile {
  std::string full_name;
  std::vector<std::string> fields;
  std::vector<std::vector<Cell>> rows;
};

std::vector<Cell> record_cells(avro_value_t& record, std::size_t fields) {
  std::vector<Cell> cells;
  for (std::size_t f = 0; f < fields; ++f) {
    avro_value_t field, branch;
    int discriminant = -1;
    avro_value_get_by_index(&record, f, &field, nullptr);
    avro_value_get_discriminant(&field, &discriminant);
    avro_value_get_current_branch(&field, &branch);
    if (discriminant != 1) {
      cells.push_back(std::nullopt);
      continue;
    }
    const char* text = nullptr;
    std::size_t size = 0;  // with the terminating NUL
    avro_value_get_string(&branch, &text, &size);
    cells.push_back(std::string(text, size - 1));
  }
  return cells;
}

std::optional<AvroFile> read_avro(const std::string& path) {
  avro_file_reader_t reader = nullptr;
  if (avro_file_reader(path.c_str(), &reader) != 0) {
    ADD_FAILURE() << "avro-c cannot open " << path << ": " << avro_strerror();
    return std::nullopt;
  }
  avro_schema_t schema = avro_file_reader_get_writer_schema(reader);
  AvroFile file{std::string(avro_schema_namespace(schema)) + "." + avro_schema_name(schema), {}, {}};
  for (std::size_t f = 0; f < avro_schema_record_size(schema); ++f)
    file.fields.push_back(avro_schema_record_field_name(schema, static_cast<int>(f)));
  avro_value_iface_t* type = avro_generic_class_from_schema(schema);
  avro_value_t record;
  avro_generic_value_new(type, &record);
  while (avro_file_reader_read_value(reader, &record) == 0)
    file.rows.push_back(record_cells(record, file.fields.size()));
  avro_value_decref(&record);
  avro_value_iface_decref(type);
  avro_schema_decref(schema);
  avro_file_reader_close(reader);
  return file;
}

std::vector<std::vector<Cell>> expected_rows(const RecordList& records) {
  std::vector<KeyId> columns = union_columns(records);
  std::vector<std::vector<Cell>> rows;
  for (const ChatRecord& record : records) {
    std::vector<Cell> row;
    for (KeyId column : columns) {
      const Value* value = record.find(column);
      row.push_back(value ? Cell(value_to_display(*value, records.keys())) : std::nullopt);
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Writes the records, reads them back with avro-c and keeps the file for avro-bin and Python
// (label "readers").
void write_read_and_keep(const RecordList& records) {
  TempDir dir;
  std::string path = dir.path("out.avro");
  auto written = write_output_file(write_avro, WriterKind::Stream, records, path);
  ASSERT_TRUE(written) << written.error();
  auto file = read_avro(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->full_name, "com.tollmarch.chat.ChatMessage");
  std::vector<std::string> names;
  for (KeyId column : union_columns(records)) names.push_back(sanitize_identifier(records.keys().text(column)));
  EXPECT_EQ(file->fields, names);
  EXPECT_EQ(file->rows, expected_rows(records));
  keep_columnar_output(path, "avro", records, sanitize_identifier);
}

// The size of each data block after the header (block count and size are Avro longs).
std::vector<std::pair<std::int64_t, std::int64_t>> blocks_of(const std::string& bytes, std::size_t header_size) {
  auto read_long = [&](std::size_t& at) {
    std::uint64_t bits = 0;
    for (int shift = 0;; shift += 7) {
      auto byte = static_cast<unsigned char>(bytes[at++]);
      bits |= std::uint64_t{byte & 0x7Fu} << shift;
      if (!(byte & 0x80)) break;
    }
    return static_cast<std::int64_t>(bits >> 1) ^ -static_cast<std::int64_t>(bits & 1);
  };
  std::vector<std::pair<std::int64_t, std::int64_t>> blocks;
  for (std::size_t at = header_size; at < bytes.size();) {
    std::int64_t count = read_long(at), size = read_long(at);
    blocks.emplace_back(count, size);
    at += static_cast<std::size_t>(size) + 16;
  }
  return blocks;
}

}  // namespace

TEST(write_avro, gives_every_column_as_null_or_its_display_text) {
  write_read_and_keep(records_with_members(R"([
    {"id": 1, "user name": "Ana Mar\u00eda", "text": "caf\u00e9 \ud83d\ude00\nnul\u0000 end", "ok": true,
     "nothing": null, "meta": {"k": [1, 2.5]}},
    {"id": 2},
    {"text": "", "extra": -1.5e3}
  ])"));
}

TEST(write_avro, writes_an_empty_file_for_no_records) {
  TempDir dir;
  std::string path = dir.write("out.avro", "old content");
  ASSERT_TRUE(write_output_file(write_avro, WriterKind::Stream, RecordList{}, path));
  EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(write_avro, refuses_names_that_avro_does_not_take_before_creating_the_file) {
  struct Case {
    std::string_view json, error;
  };
  constexpr Case CASES[] = {
      {R"([{"2fa": "x"}])", "Avro schema error: Invalid field name 2fa"},
      {R"([{"ok": 1}, {"caf\u00e9": "x"}])", "Avro schema error: Invalid field name caf\u00e9"},
      {R"([{"user-name": "a", "user name": "b"}])", "Avro schema error: Duplicate field name user_name"},
      {VALUE_KINDS, "Avro schema error: Invalid field name caf\u00e9_key"},
  };
  TempDir dir;
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.json);
    std::string path = dir.path("out.avro");
    auto written = write_output_file(write_avro, WriterKind::Stream, records_with_members(c.json), path);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), c.error);
    EXPECT_FALSE(std::filesystem::exists(path));
  }
}

// Blocks hold at most 16000 bytes of records, but a record larger than that is written whole,
// in a block of its own.
TEST(write_avro, cuts_blocks_at_the_block_size_and_keeps_large_records_whole) {
  std::string json = "[";
  for (int i = 0; i < 3000; ++i) {
    if (i) json += ",";
    std::size_t length = i == 1500 ? 40000 : i == 1501 ? 15990 : 30;
    json += R"({"i":)" + std::to_string(i) + R"(,"text":")" + std::string(length, 'x') + R"("})";
  }
  RecordList records = records_with_members(json + "]");
  write_read_and_keep(records);
  TempDir dir;
  std::string path = dir.path("out.avro");
  ASSERT_TRUE(write_output_file(write_avro, WriterKind::Stream, records, path));
  std::string bytes = read_file(path);
  std::size_t header_size = bytes.find(bytes.substr(bytes.size() - 16)) + 16;
  std::int64_t total = 0;
  for (auto [count, size] : blocks_of(bytes, header_size)) {
    total += count;
    EXPECT_TRUE(size <= static_cast<std::int64_t>(AVRO_BLOCK_SIZE) || count == 1) << count << " records, " << size;
  }
  EXPECT_EQ(total, 3000);
}

// Each file draws its own sync marker; everything else is the same.
TEST(write_avro, two_files_of_the_same_records_differ_only_in_their_sync_markers) {
  TempDir dir;
  RecordList records = records_with_members(many_records_json(5000));
  ASSERT_TRUE(write_output_file(write_avro, WriterKind::Stream, records, dir.path("a.avro")));
  ASSERT_TRUE(write_output_file(write_avro, WriterKind::Stream, records, dir.path("b.avro")));
  std::string a = read_file(dir.path("a.avro")), b = read_file(dir.path("b.avro"));
  ASSERT_EQ(a.size(), b.size());
  std::string marker_a = a.substr(a.size() - 16), marker_b = b.substr(b.size() - 16);
  EXPECT_NE(marker_a, marker_b);
  for (std::size_t at = a.find(marker_a); at != std::string::npos; at = a.find(marker_a, at + 16))
    a.replace(at, 16, marker_b);
  EXPECT_TRUE(a == b);
}

TEST(write_avro, gives_the_system_text_when_the_file_cannot_be_created) {
  TempDir dir;
  auto written = write_output_file(write_avro, WriterKind::Stream, records_with_members(R"([{"a": "b"}])"),
                                   dir.path("missing/out.avro"));
  EXPECT_EQ(written.error(), "No such file or directory");
}

TEST(build_avro_field_schemas, gives_each_column_an_optional_string_under_its_sanitised_name) {
  RecordList records = records_with_members(R"([{"message.text": 1, "id": 2}])");
  EXPECT_EQ(build_avro_field_schemas(union_columns(records), records.keys()),
            (std::vector<std::string>{R"({"name": "message_text", "type": ["null", "string"], "default": null})",
                                      R"({"name": "id", "type": ["null", "string"], "default": null})"}));
}

// Records without a single key are empty Avro records, still one a row.
TEST(write_avro, keeps_the_rows_of_records_without_keys) { write_read_and_keep(records_with_members("[{}, {}]")); }
