#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/fields.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/sql_names.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

// The script goes to the reader checks with the rows SQLite must give back: one JSON array
// per record, a text per column or null.
std::string keep_with_rows(const std::string& script, const RecordList& records) {
  std::string rows = "[";
  std::vector<KeyId> columns = union_columns(records);
  for (std::size_t r = 0; r < records.size(); ++r) {
    rows += r ? ",[" : "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) rows += ",";
      const Value* value = records[r].find(columns[c]);
      if (!value || value->is_null())
        rows += "null";
      else if (value->is_bool())
        rows += value->as_bool() ? "\"1\"" : "\"0\"";
      else
        append_json_string(rows, value_to_display(*value, records.keys()));
    }
    rows += "]";
  }
  rows += "]";
  std::string path = keep_output(script, "sql");
  std::ofstream(path + ".rows.json") << rows;
  return script;
}

std::string sql_of(std::string_view json) {
  FixedClock clock;
  RecordList records = records_of(json);
  return keep_with_rows(text_of(write_sql_script, records), records);
}

std::string head(int count) {
  return "-- Chat Conversion Engine \u2014 SQL Script Export\n-- Generated: " + std::string(FIXED_UTC_TEXT) +
         "\n-- Total Records: " + std::to_string(count) +
         "\n\nDROP TABLE IF EXISTS chat_messages;\n\nCREATE TABLE chat_messages (\n"
         "  row_id INTEGER PRIMARY KEY AUTOINCREMENT,\n";
}

}  // namespace

TEST(write_sql_script, empty_list_gives_one_comment) { EXPECT_EQ(sql_of("[]"), "-- No records to export."); }

TEST(write_sql_script, one_record_gives_the_whole_script) {
  EXPECT_EQ(sql_of(R"([{"a":"x","b":null}])"), head(1) +
                                                   "  \"a\" TEXT,\n"
                                                   "  \"b\" TEXT\n"
                                                   ");\n\n"
                                                   "INSERT INTO chat_messages (\"a\", \"b\") VALUES ('x', NULL);\n"
                                                   "\n-- End of export. 1 records inserted.");
}

TEST(write_sql_script, writes_each_kind_of_value_as_its_literal) {
  EXPECT_EQ(sql_of(R"([{"text":"It's","n":"NULL","t":true,"f":false,"i":-7,"d":2.5},
                       {"text":"one\ntwo \\ end"}])"),
            head(2) +
                "  \"text\" TEXT,\n  \"n\" TEXT,\n  \"t\" TEXT,\n  \"f\" TEXT,\n  \"i\" TEXT,\n  \"d\" TEXT\n"
                ");\n\n"
                "INSERT INTO chat_messages (\"text\", \"n\", \"t\", \"f\", \"i\", \"d\") VALUES "
                "('It''s', 'NULL', 1, 0, -7, 2.5);\n"
                "INSERT INTO chat_messages (\"text\", \"n\", \"t\", \"f\", \"i\", \"d\") VALUES "
                "('one\ntwo \\ end', NULL, NULL, NULL, NULL, NULL);\n"
                "\n-- End of export. 2 records inserted.");
}

TEST(write_sql_script, names_that_sqlite_would_reject_still_run) {
  // Reserved words, leading digits, keys that sanitise alike, case variants and row_id.
  std::string script =
      sql_of(R"([{"from":"a","2fa":"b","a-b":"c","a b":"d","A_B":"e","row_id":"f","ROW-ID":"g","caf\u00e9":"h"}])");
  EXPECT_NE(script.find("(\"from\", \"2fa\", \"a_b\", \"a_b_2\", \"A_B_3\", \"row_id_2\", \"ROW_ID_3\", "
                        "\"caf\xC3\xA9\") VALUES"),
            std::string::npos);
}

struct NamesCase {
  std::string_view name;
  std::vector<std::string_view> keys;
  std::vector<std::string> sql_names;
};

TEST(sanitize_column_names, makes_names_distinct_ignoring_ascii_case) {
  const NamesCase cases[] = {
      {"nothing to change", {"a", "b"}, {"a", "b"}},
      {"punctuation", {"first name", "user.id", "x-y"}, {"first_name", "user_id", "x_y"}},
      {"repeats get the next free suffix", {"a b", "a-b", "a.b"}, {"a_b", "a_b_2", "a_b_3"}},
      {"a suffix already taken is skipped, case-insensitively", {"A_2", "a", "A"}, {"A_2", "a", "A_3"}},
      {"suffix clash further on", {"a", "a!", "a_2"}, {"a", "a_", "a_2"}},
      {"case variants", {"Name", "name", "NAME"}, {"Name", "name_2", "NAME_3"}},
      {"row_id is taken", {"row_id", "Row_Id"}, {"row_id_2", "Row_Id_3"}},
      {"empty key", {""}, {""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_column_names(c.keys), c.sql_names);
  }
}

TEST(build_sql_column_defs, quotes_each_name_as_a_text_column) {
  std::vector<std::string> names = {"a", "2fa"};
  EXPECT_EQ(build_sql_column_defs(names), (std::vector<std::string>{"  \"a\" TEXT", "  \"2fa\" TEXT"}));
}

TEST(collect_sql_values, gives_literals_in_column_order) {
  RecordList records = records_of(R"([{"b":"x'y","a":1,"c":null},{"d":true}])");
  std::vector<KeyId> columns = union_columns(records);
  EXPECT_EQ(collect_sql_values(columns, records[0]), (std::vector<std::string>{"'x''y'", "1", "NULL", "NULL"}));
  EXPECT_EQ(collect_sql_values(columns, records[1]), (std::vector<std::string>{"NULL", "NULL", "NULL", "1"}));
}
