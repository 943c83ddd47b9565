#include <algorithm>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/columns.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::string_view KEY_COLUMN = "row_id";

std::string ascii_folded(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return folded;
}

// Names are written as quoted identifiers, so reserved words and leading digits are fine.
void append_quoted_name(std::string& out, std::string_view name) { append_quoted(out, name, '"'); }

void append_sql_literal(std::string& out, const Value* value, const KeyTable& keys, std::string& scratch) {
  if (!value || value->is_null()) {
    out.append("NULL");
    return;
  }
  if (value->is_bool()) {
    out.push_back(value->as_bool() ? '1' : '0');
    return;
  }
  if (value->is_number()) {
    append_number(out, *value);
    return;
  }
  append_quoted(out, value_to_display(*value, keys, scratch), '\'');
}

std::vector<std::string> column_sql_names(const std::vector<KeyId>& columns, const KeyTable& keys) {
  std::vector<std::string_view> texts;
  texts.reserve(columns.size());
  for (KeyId key : columns) texts.push_back(keys.text(key));
  return sanitize_column_names(texts);
}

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
  fmt::format_to(std::back_inserter(out), "DROP TABLE IF EXISTS {};\n\nCREATE TABLE {} (\n  {} INTEGER PRIMARY KEY AUTOINCREMENT,\n",
                 table, table, KEY_COLUMN);
  std::vector<std::string> defs = build_sql_column_defs(sql_names);
  for (std::size_t c = 0; c < defs.size(); ++c) {
    if (c) out.append(",\n");
    out.append(defs[c]);
  }
  out.append("\n);\n\n");
}

void append_inserts(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                    const ColumnLayout& layout, std::string_view prefix) {
  std::vector<const Value*> row;
  std::string scratch;
  for (std::size_t r = begin; r < end; ++r) {
    layout.fill_row(records[r], row);
    out.append(prefix);
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (c) out.append(", ");
      append_sql_literal(out, row[c], records.keys(), scratch);
    }
    out.append(");\n");
  }
}

}  // namespace

std::vector<std::string> sanitize_column_names(std::span<const std::string_view> names) {
  // SQLite compares identifiers ignoring ASCII case, so "A" and "a" would clash.
  std::unordered_set<std::string> taken{std::string(KEY_COLUMN)};
  std::vector<std::string> sql_names;
  sql_names.reserve(names.size());
  for (std::string_view name : names) {
    std::string base = sanitize_identifier(name);
    std::string candidate = base;
    for (int suffix = 2; taken.contains(ascii_folded(candidate)); ++suffix)
      candidate = base + "_" + std::to_string(suffix);
    taken.insert(ascii_folded(candidate));
    sql_names.push_back(std::move(candidate));
  }
  return sql_names;
}

std::vector<std::string> build_sql_column_defs(std::span<const std::string> sql_names) {
  std::vector<std::string> defs;
  defs.reserve(sql_names.size());
  for (const std::string& name : sql_names) {
    std::string def = "  ";
    append_quoted_name(def, name);
    def.append(" TEXT");
    defs.push_back(std::move(def));
  }
  return defs;
}

std::vector<std::string> collect_sql_values(std::span<const KeyId> columns, const ChatRecord& record) {
  std::vector<std::string> literals;
  literals.reserve(columns.size());
  std::string scratch;
  for (KeyId key : columns) {
    std::string literal;
    append_sql_literal(literal, record.find(key), record.keys(), scratch);
    literals.push_back(std::move(literal));
  }
  return literals;
}

void write_sql_script(const RecordList& records, std::string_view table, TextSink& out) {
  if (records.empty()) {
    out.text().append("-- No records to export.");
    return;
  }
  ColumnLayout layout(records);
  std::vector<std::string> sql_names = column_sql_names(layout.columns(), records.keys());
  fmt::format_to(std::back_inserter(out.text()), "-- {} \u2014 SQL Script Export\n-- Generated: {}\n-- Total Records: {}\n\n",
                 ENGINE_NAME, utc_now_rfc3339(), records.size());
  append_create_table(out.text(), table, sql_names);
  std::string prefix = insert_prefix(table, sql_names);
  append_records_in_pieces(records.size(), out, [&](std::string& piece, std::size_t begin, std::size_t end) {
    append_inserts(piece, records, begin, end, layout, prefix);
  });
  fmt::format_to(std::back_inserter(out.text()), "\n-- End of export. {} records inserted.", records.size());
}

std::string write_sql_script(const RecordList& records, std::string_view table) {
  return collect_text([&](TextSink& out) { write_sql_script(records, table, out); });
}

}  // namespace parlevo
