#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/columns.hpp"
#include "writers/export_constants.hpp"
#include "writers/sql_names.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// "INSERT INTO T ("a", "b") VALUES (", the same for every row.
std::string insert_prefix(std::string_view table, const std::vector<std::string>& sql_names) {
  std::string prefix = fmt::format("INSERT INTO {} (", table);
  for (std::size_t c = 0; c < sql_names.size(); ++c) {
    if (c) prefix.append(", ");
    append_quoted_name(prefix, sql_names[c]);
  }
  prefix.append(") VALUES (");
  return prefix;
}

void append_create_table(std::string& out, std::string_view table, const std::vector<std::string>& sql_names) {
  fmt::format_to(std::back_inserter(out),
                 "DROP TABLE IF EXISTS {};\n\nCREATE TABLE {} (\n  {} INTEGER PRIMARY KEY AUTOINCREMENT,\n", table,
                 table, KEY_COLUMN);
  std::vector<std::string> defs = build_sql_column_defs(sql_names);
  for (std::size_t c = 0; c < defs.size(); ++c) {
    if (c) out.append(",\n");
    out.append(defs[c]);
  }
  out.append("\n);\n\n");
}

PieceResult append_inserts(std::string& out, const RecordList& records, const PieceRange& range,
                           const ColumnLayout& layout, std::string_view prefix) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  return range.each(out, [&](std::size_t r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    out.append(prefix);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out.append(", ");
      append_sql_literal(out, row[c], records.keys(), scratch);
    }
    out.append(");\n");
  });
}

}  // namespace

std::expected<void, std::string> write_sql_script(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  if (records.empty()) {
    out.text().append("-- No records to export.");
    return {};
  }
  constexpr std::string_view table = SQL_TABLE_NAME;
  ColumnLayout layout(records);
  std::vector<std::string> sql_names = column_sql_names(layout.columns(), records.keys());
  fmt::format_to(std::back_inserter(out.text()),
                 "-- {} \u2014 SQL Script Export\n-- Generated: {}\n-- Total Records: {}\n\n", ENGINE_NAME,
                 utc_now_rfc3339(), records.size());
  append_create_table(out.text(), table, sql_names);
  std::string prefix = insert_prefix(table, sql_names);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_inserts(piece, records, range, layout, prefix);
  });
  if (!formatted) return formatted;
  fmt::format_to(std::back_inserter(out.text()), "\n-- End of export. {} records inserted.", records.size());
  return {};
}

}  // namespace parlevo
