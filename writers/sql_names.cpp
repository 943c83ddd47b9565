#include "writers/sql_names.hpp"

#include <algorithm>
#include <unordered_set>

namespace parlevo {

namespace {

std::string ascii_folded(std::string_view name) {
  std::string folded(name);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return folded;
}

}  // namespace

void append_quoted_name(std::string& out, std::string_view name) { append_quoted(out, name, '"'); }

void append_sql_literal(std::string& out, const Value* value, const KeyTable& keys, FieldScratch& scratch) {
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
  FieldScratch scratch;
  for (KeyId key : columns) {
    std::string literal;
    append_sql_literal(literal, record.find(key), record.keys(), scratch);
    literals.push_back(std::move(literal));
  }
  return literals;
}

}  // namespace parlevo
