#pragma once
// SQL names and literals shared by the writers of SQL outputs.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fields.hpp"
#include "engine/records.hpp"

namespace parlevo {

// The table both SQL outputs fill.
inline constexpr std::string_view SQL_TABLE_NAME = "chat_messages";
// The surrogate key column of every exported table.
inline constexpr std::string_view KEY_COLUMN = "row_id";

// SQL column names: sanitize_identifier of each name, made distinct ignoring ASCII case
// ("_2", "_3", ... on a repeat; "row_id" is taken by the key column). The SQL writers put
// them in double quotes.
std::vector<std::string> sanitize_column_names(std::span<const std::string_view> names);
// sanitize_column_names of the columns' keys.
std::vector<std::string> column_sql_names(const std::vector<KeyId>& columns, const KeyTable& keys);
// One definition per SQL column name: `  "name" TEXT`.
std::vector<std::string> build_sql_column_defs(std::span<const std::string> sql_names);
// The record's SQL literals in column order (NULL for a column it lacks).
std::vector<std::string> collect_sql_values(std::span<const KeyId> columns, const ChatRecord& record);

// A name as a double-quoted identifier, so reserved words and leading digits are fine.
void append_quoted_name(std::string& out, std::string_view name);
// NULL, 1 or 0, a number as it is, anything else as a quoted text.
void append_sql_literal(std::string& out, const Value* value, const KeyTable& keys, FieldScratch& scratch);

}  // namespace parlevo
