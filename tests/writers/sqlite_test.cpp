#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/fields.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;
namespace fs = std::filesystem;

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Runs a query and gives every cell as text, "NULL" for SQL NULL, "<type>:"
// before cells that are not text.
Rows query(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  Rows rows;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    rows.push_back({std::string("error: ") + sqlite3_errmsg(db)});
  } else {
    while (sqlite3_step(statement) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(statement); ++c) {
        int type = sqlite3_column_type(statement, c);
        const char* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
        std::string cell(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
        row.push_back(type == SQLITE_NULL ? "NULL" : type == SQLITE_TEXT ? cell : "typed:" + cell);
      }
      rows.push_back(std::move(row));
    }
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

// Keeps the database for the reader checks with the rows sqlite3 must give back
// (after row_id).
void keep_for_readers(const std::string& path, const RecordList& records) {
  std::string rows = "[";
  std::vector<KeyId> columns = union_columns(records);
  for (std::size_t r = 0; r < records.size(); ++r) {
    rows += r ? ",[" : "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) rows += ",";
      const Value* value = records[r].find(columns[c]);
      std::string text = value ? value_to_display(*value, records.keys()) : "";
      append_json_string(rows, text.substr(0, text.find('\0')));  // the shell prints C strings
    }
    rows += "]";
  }
  rows += "]";
  std::string kept = keep_output(read_file(path), "sqlite");
  std::ofstream(kept + ".rows.json") << rows;
}

std::string written(const TempDir& dir, std::string_view json) {
  RecordList records = records_with_members(json);
  std::string path = dir.path("chat.sqlite");
  auto result = write_output_file(write_sqlite, WriterKind::Database, records, path);
  EXPECT_TRUE(result) << (result ? "" : result.error());
  keep_for_readers(path, records);
  return path;
}

}  // namespace

TEST(write_sqlite, stores_every_kind_of_value_as_its_display_text) {
  TempDir dir;
  std::string path = written(dir, R"([
    {"n":null,"t":true,"f":false,"max":9223372036854775807,"min":-9223372036854775808,"u":18446744073709551615,
     "z":-0,"d":2.5,"e":1e300,"a":[1,"x",null],"o":{"k":{"j":[]}},"s":"caf\u00e9 \ud83d\ude00","nul":"a\u0000b"},
    {"s":"only"}])");
  EXPECT_EQ(
      query(path, "SELECT * FROM chat_messages ORDER BY row_id"),
      (Rows{{"typed:1", "", "true", "false", "9223372036854775807", "-9223372036854775808", "18446744073709551615", "0",
             "2.5", "1e+300", "[1,\"x\",null]", "{\"k\":{\"j\":[]}}", "caf\u00e9 \U0001F600", std::string("a\0b", 3)},
            {"typed:2", "", "", "", "", "", "", "", "", "", "", "", "only", ""}}));
  EXPECT_EQ(query(path, "SELECT count(*) FROM chat_messages WHERE n IS NULL OR nul IS NULL"), (Rows{{"typed:0"}}));
}

// Rows are made ahead in chunks of cells: many columns give chunks of a few
// hundred rows, and every row must still land whole and in order, built texts
// (numbers) included.
TEST(write_sqlite, rows_of_many_chunks_land_whole_and_in_order) {
  constexpr int COLUMNS = 1200, ROWS = 500;
  std::string json = "[";
  for (int r = 0; r < ROWS; ++r) {
    json += r ? ",{" : "{";
    for (int c = 0; c < COLUMNS; ++c)
      json += (c ? ",\"k" : "\"k") + std::to_string(c) + "\":" + std::to_string(r * 10000 + c);
    json += "}";
  }
  TempDir dir;
  std::string path = dir.path("chat.sqlite");
  auto result = write_output_file(write_sqlite, WriterKind::Database, records_of(json + "]"), path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(query(path,
                  "SELECT count(*) FROM chat_messages WHERE k0 = "
                  "CAST((row_id - 1) * 10000 AS TEXT) AND "
                  "k1199 = CAST((row_id - 1) * 10000 + 1199 AS TEXT)"),
            (Rows{{"typed:" + std::to_string(ROWS)}}));
  EXPECT_EQ(query(path, "SELECT seq FROM sqlite_sequence WHERE name = 'chat_messages'"),
            (Rows{{"typed:" + std::to_string(ROWS)}}));
}

TEST(write_sqlite, column_names_are_distinct_quoted_identifiers) {
  TempDir dir;
  std::string path = written(dir,
                             R"([{"from":"a","2fa":"b","a-b":"c","a b":"d","row_id":"e","message.text":"f",
                                       "\u00e9t\u00e9":"g"}])");
  EXPECT_EQ(
      query(path, "SELECT name FROM pragma_table_info('chat_messages')"),
      (Rows{{"row_id"}, {"from"}, {"2fa"}, {"a_b"}, {"a_b_2"}, {"row_id_2"}, {"message_text"}, {"\u00e9t\u00e9"}}));
  EXPECT_EQ(query(path, "SELECT \"from\", a_b_2, row_id_2 FROM chat_messages"), (Rows{{"a", "d", "e"}}));
}

TEST(write_sqlite, empty_list_creates_an_empty_file_or_leaves_a_database_as_it_was) {
  TempDir dir;
  RecordList none = records_of("[]");
  ASSERT_TRUE(write_output_file(write_sqlite, WriterKind::Database, none, dir.path("new.db")));
  EXPECT_TRUE(fs::exists(dir.path("new.db")));
  EXPECT_EQ(fs::file_size(dir.path("new.db")), 0u);

  std::string path = written(dir, R"([{"a":"1"}])");
  std::string before = read_file(path);
  ASSERT_TRUE(write_output_file(write_sqlite, WriterKind::Database, none, path));
  EXPECT_EQ(read_file(path), before);
}

TEST(write_sqlite, a_second_run_replaces_only_its_table) {
  TempDir dir;
  std::string path = written(dir, R"([{"a":"1"},{"a":"2"},{"a":"3"}])");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(
      sqlite3_exec(db, "CREATE TABLE notes (x TEXT); INSERT INTO notes VALUES ('kept');", nullptr, nullptr, nullptr),
      SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(write_output_file(write_sqlite, WriterKind::Database, records_of(R"([{"b":"new"}])"), path));
  EXPECT_EQ(query(path, "SELECT * FROM chat_messages"), (Rows{{"typed:1", "new"}}));
  EXPECT_EQ(query(path, "SELECT * FROM notes"), (Rows{{"kept"}}));
}

TEST(write_sqlite, failures_give_sqlite_text_and_leave_files_as_they_were) {
  TempDir dir;
  RecordList records = records_of(R"([{"a":"1"}])");
  std::string missing = dir.path("missing/chat.db");
  auto result = write_output_file(write_sqlite, WriterKind::Database, records, missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "unable to open database file: " + missing);

  std::string wide = "[{";
  for (int i = 0; i < 3000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  result = write_output_file(write_sqlite, WriterKind::Database, records_of(wide + "}]"), dir.path("wide.db"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "too many columns on chat_messages");
  EXPECT_FALSE(fs::exists(dir.path("wide.db")));

  std::string text = dir.write("notes.txt", "not a database, just some text that is long enough to read");
  result = write_output_file(write_sqlite, WriterKind::Database, records, text);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "file is not a database");
  EXPECT_EQ(read_file(text), "not a database, just some text that is long enough to read");
}

// A destination is a file name: "file:" and "?" are parts of it, not of a URI.
TEST(write_sqlite, a_path_like_a_uri_is_a_plain_file_name) {
  TempDir dir;
  fs::path before = fs::current_path();
  fs::current_path(dir.root());
  auto result =
      write_output_file(write_sqlite, WriterKind::Database, records_of(R"([{"a":"1"}])"), "file:chat.db?mode=ro");
  fs::current_path(before);
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(query(dir.path("file:chat.db?mode=ro"), "SELECT a FROM chat_messages"), (Rows{{"1"}}));
  EXPECT_FALSE(fs::exists(dir.path("chat.db")));
}

TEST(collect_text_column_defs, quotes_each_name_as_a_text_column) {
  std::vector<std::string> names = {"a", "2fa", "x\"y"};
  EXPECT_EQ(collect_text_column_defs(names),
            (std::vector<std::string>{"\"a\" TEXT", "\"2fa\" TEXT", "\"x\"\"y\" TEXT"}));
}
