#include <vector>

#include "engine/fields.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

void append_value_cell(std::string& out, const Value* value, const KeyTable& keys, std::string& scratch) {
  if (!value) return;
  if (value->is_string()) {
    append_csv_cell(out, value->as_string());
    return;
  }
  scratch.clear();
  append_display(scratch, *value, keys);
  append_csv_cell(out, scratch);
}

void append_header(std::string& out, const std::vector<KeyId>& columns, const KeyTable& keys) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) out.push_back(',');
    append_csv_cell(out, keys.text(columns[c]));
  }
  out.push_back('\n');
}

}  // namespace

void write_csv(const RecordList& records, TextSink& out) {
  if (records.empty()) return;
  const KeyTable& keys = records.keys();
  std::vector<KeyId> columns = union_columns(records);
  std::vector<std::uint32_t> column_of(keys.size(), 0);
  for (std::size_t c = 0; c < columns.size(); ++c) column_of[columns[c]] = static_cast<std::uint32_t>(c);
  append_header(out.text(), columns, keys);
  std::vector<const Value*> row(columns.size(), nullptr);
  std::string scratch;
  for (const ChatRecord& record : records) {
    for (const Value& field : record.fields()) row[column_of[field.key()]] = &field;
    std::string& text = out.text();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) text.push_back(',');
      append_value_cell(text, row[c], keys, scratch);
      row[c] = nullptr;
    }
    text.push_back('\n');
    out.commit();
  }
}

std::string write_csv(const RecordList& records) {
  TextSink sink;
  write_csv(records, sink);
  return std::move(sink.text());
}

}  // namespace parlevo
