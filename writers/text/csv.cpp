#include <vector>

#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/columns.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

void append_value_cell(std::string& out, const Value* value, const KeyTable& keys, FieldScratch& scratch) {
  if (value) append_csv_cell(out, value_to_display(*value, keys, scratch));
}

void append_header(std::string& out, const std::vector<KeyId>& columns, const KeyTable& keys) {
  for (std::size_t c = 0; c < columns.size(); ++c) {
    if (c) out.push_back(',');
    append_csv_cell(out, keys.text(columns[c]));
  }
  out.push_back('\n');
}

void append_rows(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                 const ColumnLayout& layout) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  for (std::size_t r = begin; r < end; ++r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out.push_back(',');
      append_value_cell(out, row[c], records.keys(), scratch);
    }
    out.push_back('\n');
  }
}

}  // namespace

void write_csv(const RecordList& records, TextSink& out) {
  if (records.empty()) return;
  ColumnLayout layout(records);
  append_header(out.text(), layout.columns(), records.keys());
  append_records_in_pieces(records.size(), out, [&](std::string& piece, std::size_t begin, std::size_t end) {
    append_rows(piece, records, begin, end, layout);
  });
}

std::string write_csv(const RecordList& records) {
  TextSink sink;
  write_csv(records, sink);
  return std::move(sink.text());
}

}  // namespace parlevo
