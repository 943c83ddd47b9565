#pragma once
// The table that a columnar output (Avro, Parquet) must give back to the reader checks.
#include <string>

#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "tests/writers/writer_test_support.hpp"

namespace parlevo::testing {

// {"columns": [names], "rows": [[display text or null, ...], ...]}: a column per key of the
// records, named by `column_name(key text)`, null where a record lacks the key.
template <class ColumnName>
std::string expected_table_json(const RecordList& records, ColumnName&& column_name) {
  std::vector<KeyId> columns = records.empty() ? std::vector<KeyId>() : union_columns(records);
  std::string json = R"({"columns":[)";
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) json += ",";
    append_json_string(json, column_name(records.keys().text(columns[c])));
  }
  json += R"(],"rows":[)";
  for (std::size_t r = 0; r < records.size(); ++r) {
    json += r ? ",[" : "[";
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (c) json += ",";
      const Value* value = records[r].find(columns[c]);
      if (value)
        append_json_string(json, value_to_display(*value, records.keys()));
      else
        json += "null";
    }
    json += "]";
  }
  return json + "]}";
}

// Keeps a columnar output file for the reader checks, with its table beside it.
template <class ColumnName>
void keep_columnar_output(const std::string& path, std::string_view extension, const RecordList& records,
                          ColumnName&& column_name) {
  keep_output_with_records(read_file(path), extension, expected_table_json(records, column_name));
}

}  // namespace parlevo::testing
