#include <sqlite3.h>

#include <memory>

#include "engine/failures.hpp"
#include "engine/fields.hpp"
#include "writers/columns.hpp"
#include "writers/data/sqlite.hpp"
#include "writers/data/sqlite_rows.hpp"
#include "writers/internals.hpp"
#include "writers/sql_names.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

std::function<void(const std::string&)> new_database_hook;

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// The destination is a file name, never a URI: a relative path that happens to
// begin with "file:" is made explicitly relative, so no build setting can read
// it as one.
std::string plain_file_name(const std::string& path) { return path.starts_with("file:") ? "./" + path : path; }

// Errors name `shown`, the path the user gave.
std::expected<Database, std::string> open_database(const std::string& path, const std::string& shown) {
  sqlite3* raw = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
  int status = sqlite3_open_v2(plain_file_name(path).c_str(), &raw, flags, nullptr);
  Database db(raw);
  if (status == SQLITE_NOMEM) return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
  if (!db) return std::unexpected(std::string(sqlite3_errstr(status)) + ": " + shown);
  if (status != SQLITE_OK) return std::unexpected(sqlite_error_text(db.get()) + ": " + shown);
  sqlite3_busy_timeout(db.get(), 5000);
  return db;
}

std::expected<void, std::string> execute(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error_text(db));
  return {};
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out.append(separator);
    out.append(parts[i]);
  }
  return out;
}

std::string create_table_sql(const std::vector<std::string>& sql_names) {
  std::string defs = joined(collect_text_column_defs(sql_names), ", ");
  return "DROP TABLE IF EXISTS chat_messages; CREATE TABLE chat_messages (" + std::string(KEY_COLUMN) +
         " INTEGER PRIMARY KEY AUTOINCREMENT" + (defs.empty() ? "" : ", " + defs) + ");";
}

std::string insert_head(const std::vector<std::string>& sql_names) {
  std::string names;
  for (std::size_t c = 0; c < sql_names.size(); ++c) {
    if (c) names.append(", ");
    append_quoted_name(names, sql_names[c]);
  }
  return "INSERT INTO " + std::string(SQL_TABLE_NAME) + " (" + names + ")";
}

// The table is dropped, re-created and filled in one transaction, so a failure
// leaves the database, the earlier chat_messages table included, as it was. The
// transaction takes its write lock at once: a deferred one that reads first cannot
// wait for another writer (SQLite answers "database is locked" without waiting).
std::expected<void, std::string> replace_table(sqlite3* db, const RecordList& records) {
  ColumnLayout layout(records);
  std::vector<std::string> sql_names = column_sql_names(layout.columns(), records.keys());
  if (auto begun = execute(db, "BEGIN IMMEDIATE"); !begun) return begun;
  auto filled = execute(db, create_table_sql(sql_names));
  if (filled) filled = insert_all_rows(db, records, layout, insert_head(sql_names));
  if (filled) filled = execute(db, "COMMIT");
  if (!filled) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return filled;
}

// An empty list leaves the file as it was: a new one stays empty.
std::expected<void, std::string> fill_database(const RecordList& records, const Output& out) {
  auto db = open_database(out.path(), out.destination());
  if (!db) return std::unexpected(std::move(db.error()));
  if (records.empty()) return {};
  return replace_table(db->get(), records);
}

}  // namespace

void set_new_database_hook(std::function<void(const std::string& destination)> hook) {
  new_database_hook = std::move(hook);
}

std::vector<std::string> collect_text_column_defs(std::span<const std::string> sql_names) {
  std::vector<std::string> defs;
  defs.reserve(sql_names.size());
  for (const std::string& name : sql_names) {
    std::string def;
    append_quoted_name(def, name);
    def.append(" TEXT");
    defs.push_back(std::move(def));
  }
  return defs;
}

void collect_sqlite_row_values(std::span<const Value* const> row, const KeyTable& keys, FieldScratch& scratch,
                               std::vector<std::string_view>& values) {
  values.clear();
  for (const Value* value : row) values.push_back(value ? value_to_display(*value, keys, scratch) : std::string_view());
}

std::expected<void, std::string> write_sqlite(const RecordList& records, const WriterArgs&, Output& out) {
  if (auto filled = fill_database(records, out); !filled) return filled;
  if (new_database_hook && out.path() != out.destination()) new_database_hook(out.destination());
  auto placed = out.place_database();
  if (!placed) return std::unexpected(std::move(placed.error()));
  // A file that appeared at the destination meanwhile is never replaced: the records go into it.
  if (!*placed) return fill_database(records, out);
  return {};
}

}  // namespace parlevo
