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

// Returns the first record not appended.
std::size_t append_rows(std::string& out, const RecordList& records, const PieceRange& range,
                        const ColumnLayout& layout) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  std::size_t r = range.begin;
  for (; range.takes(r, out); ++r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out.push_back(',');
      append_value_cell(out, row[c], records.keys(), scratch);
    }
    out.push_back('\n');
  }
  return r;
}

}  // namespace

void write_csv(const RecordList& records, TextSink& out) {
  if (records.empty()) return;
  ColumnLayout layout(records);
  append_header(out.text(), layout.columns(), records.keys());
  append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_rows(piece, records, range, layout);
  });
}

std::string write_csv(const RecordList& records) {
  TextSink sink;
  write_csv(records, sink);
  return std::move(sink.text());
}

}  // namespace parlevo
