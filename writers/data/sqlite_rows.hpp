#pragma once

#include <sqlite3.h>

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fields.hpp"
#include "engine/records.hpp"
#include "writers/columns.hpp"

namespace parlevo {

// The connection's last error as the answer gives it; memory running out is the memory answer.
std::string sqlite_error_text(sqlite3* db);

// The display text of each cell of a row (empty where the record lacks the column), as views
// into the record or `scratch`.
void collect_sqlite_row_values(std::span<const Value* const> row, const KeyTable& keys, FieldScratch& scratch,
                               std::vector<std::string_view>& values);

// Runs `insert_head` ("INSERT INTO t (a, b)") once over every record's display
// texts, column by column as the layout orders them. One statement for all
// rows: a statement per row would also write the AUTOINCREMENT counter back
// once per row, which is most of the cost.
std::expected<void, std::string> insert_all_rows(sqlite3* db, const RecordList& records, const ColumnLayout& layout,
                                                 const std::string& insert_head);

}  // namespace parlevo
