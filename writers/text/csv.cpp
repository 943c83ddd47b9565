#include <algorithm>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "engine/fields.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::size_t ROWS_PER_PIECE = 2048;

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

struct Layout {
  const KeyTable& keys;
  std::size_t column_count;
  std::vector<std::uint32_t> column_of;  // by key id
};

void append_rows(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                 const Layout& layout) {
  std::vector<const Value*> row(layout.column_count, nullptr);
  std::string scratch;
  for (std::size_t r = begin; r < end; ++r) {
    for (const Value& field : records[r].fields()) row[layout.column_of[field.key()]] = &field;
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out.push_back(',');
      append_value_cell(out, row[c], layout.keys, scratch);
      row[c] = nullptr;
    }
    out.push_back('\n');
  }
}

}  // namespace

void write_csv(const RecordList& records, TextSink& out) {
  if (records.empty()) return;
  const KeyTable& keys = records.keys();
  std::vector<KeyId> columns = union_columns(records);
  Layout layout{keys, columns.size(), std::vector<std::uint32_t>(keys.size(), 0)};
  for (std::size_t c = 0; c < columns.size(); ++c) layout.column_of[columns[c]] = static_cast<std::uint32_t>(c);
  append_header(out.text(), columns, keys);

  // Rows are formatted in pieces on all workers, then appended in order; a batch bounds the
  // memory held by pieces not yet written.
  const std::size_t batch = ROWS_PER_PIECE * 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  std::vector<std::string> pieces;
  for (std::size_t start = 0; start < records.size(); start += batch) {
    std::size_t stop = std::min(records.size(), start + batch);
    pieces.assign((stop - start + ROWS_PER_PIECE - 1) / ROWS_PER_PIECE, std::string());
    tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
      std::size_t begin = start + p * ROWS_PER_PIECE;
      append_rows(pieces[p], records, begin, std::min(stop, begin + ROWS_PER_PIECE), layout);
    });
    for (const std::string& piece : pieces) {
      out.text().append(piece);
      out.commit();
    }
  }
}

std::string write_csv(const RecordList& records) {
  TextSink sink;
  write_csv(records, sink);
  return std::move(sink.text());
}

}  // namespace parlevo
