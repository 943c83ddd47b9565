#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/records.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

std::string csv_of(std::string_view json) { return text_of(write_csv, records_of(json)); }

}  // namespace

TEST(write_csv, empty_list_gives_empty_text) { EXPECT_EQ(csv_of("[]"), ""); }

TEST(write_csv, one_record_gives_a_header_and_one_line) {
  EXPECT_EQ(csv_of(R"([{"sender":"Ana","text":"hi"}])"), "sender,text\nAna,hi\n");
}

TEST(write_csv, columns_are_the_union_in_first_seen_order) {
  EXPECT_EQ(csv_of(R"([{"text":"a","x":1},{"y":2,"text":"b"},{"text":"c","x":3,"y":4}])"),
            "text,x,y\n"
            "a,1,\n"
            "b,,2\n"
            "c,3,4\n");
}

TEST(write_csv, null_and_empty_text_give_empty_unquoted_cells) {
  EXPECT_EQ(csv_of(R"([{"text":"","note2":null,"z":"q"}])"), "text,note2,z\n,,q\n");
}

TEST(write_csv, scalars_are_written_as_their_json_text_unquoted) {
  EXPECT_EQ(csv_of(R"([{"text":"t","b":true,"f":false,"n":-1.5,"i":12345678901234567890,"z":0}])"),
            "text,b,f,n,i,z\n"
            "t,true,false,-1.5,12345678901234567890,0\n");
}

struct CellCase {
  std::string_view name, text, cell;
};

constexpr CellCase CELL_CASES[] = {
    {"plain", "hello world", "hello world"},
    {"comma", "a,b", "\"a,b\""},
    {"double quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
    {"only quotes", "\"\"", "\"\"\"\"\"\""},
    {"line feed", "one\ntwo", "\"one\ntwo\""},
    {"CRLF", "one\r\ntwo", "\"one\r\ntwo\""},
    // Readers end a row at a bare carriage return, so it must be quoted as well.
    {"carriage return alone", "one\rtwo", "\"one\rtwo\""},
    {"trailing carriage return", "end\r", "\"end\r\""},
    {"tab", "a\tb", "a\tb"},
    {"semicolon", "a;b", "a;b"},
    {"surrounding spaces", "  x  ", "  x  "},
    {"single quote", "it's", "it's"},
    {"non-ASCII", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80", "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80"},
};

TEST(write_csv, quotes_a_cell_only_where_needed) {
  for (const auto& c : CELL_CASES) {
    SCOPED_TRACE(c.name);
    std::string json = R"([{"text":)";
    append_json_string(json, c.text);
    json += "}]";
    EXPECT_EQ(csv_of(json), "text\n" + std::string(c.cell) + "\n");
  }
}

TEST(write_csv, quotes_header_cells_like_any_other) {
  EXPECT_EQ(csv_of(R"([{"text":"x","a,b":1,"say \"k\"":2,"c\rd":3}])"),
            "text,\"a,b\",\"say \"\"k\"\"\",\"c\rd\"\n"
            "x,1,2,3\n");
}

TEST(write_csv, containers_are_compact_json_in_a_quoted_cell) {
  // Array fields stay on a non-message record; an object value is set directly.
  auto doc = parse_json_document(R"({"id":7,"tags":["a","b c"],"meta":{"k":"v","n":[1,null]}})");
  ASSERT_TRUE(doc) << doc.error();
  RecordList list;
  list.storage = doc->storage;
  ChatRecord record(doc->keys());
  for (const Value& member : doc->root.members()) record.set(member.key(), member);
  list.records.push_back(std::move(record));
  EXPECT_EQ(text_of(write_csv, list),
            "id,tags,meta\n"
            "7,\"[\"\"a\"\",\"\"b c\"\"]\",\"{\"\"k\"\":\"\"v\"\",\"\"n\"\":[1,null]}\"\n");
}

TEST(write_csv, a_multi_line_text_spans_physical_lines_in_one_cell) {
  EXPECT_EQ(csv_of(R"([{"sender":"A","text":"line 1\nline 2, with comma\n"},{"sender":"B","text":"ok"}])"),
            "sender,text\n"
            "A,\"line 1\nline 2, with comma\n\"\n"
            "B,ok\n");
}

// A file-bound sink hands its buffer to the file in pieces; the result must match the
// in-memory form byte for byte.
TEST(write_csv, streamed_output_equals_the_collected_text) {
  std::string json = "[";
  for (int i = 0; i < 500; ++i) {
    if (i) json += ",";
    json += R"({"sender":"user )" + std::to_string(i) + R"(","text":"a, \"b\"\nc","n":)" + std::to_string(i) +
            (i % 7 == 0 ? R"(,"extra":true})" : "}");
  }
  json += "]";
  RecordList records = records_of(json);
  ASSERT_EQ(records.size(), 500u);
  std::string expected = text_of(write_csv, records);

  auto path = std::filesystem::temp_directory_path() / ("parlevo_csv_stream_" + std::to_string(::getpid()) + ".csv");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  {
    TextSink sink(file_destination(fd), {}, 64);
    Output out(sink);
    ASSERT_TRUE(write_csv(records, {}, out));
    ASSERT_TRUE(sink.finish());
  }
  ::close(fd);
  std::string written = read_file(path);
  std::filesystem::remove(path);
  EXPECT_EQ(written, expected);
}
