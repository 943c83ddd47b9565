#pragma once

#include <sqlite3.h>

#include <expected>
#include <string>

#include "engine/records.hpp"
#include "writers/columns.hpp"

namespace parlevo {

// The connection's last error as the answer gives it; memory running out is the memory answer.
std::string sqlite_error_text(sqlite3* db);

// Runs `insert_head` ("INSERT INTO t (a, b)") once over every record's display
// texts, column by column as the layout orders them. One statement for all
// rows: a statement per row would also write the AUTOINCREMENT counter back
// once per row, which is most of the cost.
std::expected<void, std::string> insert_all_rows(sqlite3* db, const RecordList& records, const ColumnLayout& layout,
                                                 const std::string& insert_head);

}  // namespace parlevo
