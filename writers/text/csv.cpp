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

PieceResult append_rows(std::string& out, const RecordList& records, const PieceRange& range,
                        const ColumnLayout& layout) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  return range.each(out, [&](std::size_t r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out.push_back(',');
      append_value_cell(out, row[c], records.keys(), scratch);
    }
    out.push_back('\n');
  });
}

}  // namespace

std::expected<void, std::string> write_csv(const RecordList& records, const WriterArgs&, Output& output) {
  if (records.empty()) return {};
  TextSink& out = output.stream();
  ColumnLayout layout(records);
  append_header(out.text(), layout.columns(), records.keys());
  return append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_rows(piece, records, range, layout);
  });
}

}  // namespace parlevo
