#include "writers/data/sqlite_rows.hpp"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/task_group.h>

#include <algorithm>
#include <array>
#include <exception>
#include <vector>

#include "engine/failures.hpp"
#include "engine/fields.hpp"
#include "writers/writers.hpp"

// The rows reach SQLite through a virtual table of this connection's temporary
// schema: nothing of it is stored in the database, and its name cannot meet a
// table of the user's.
namespace parlevo {

namespace {

constexpr const char* MODULE_NAME = "parlevo_record_rows";

// A chunk of rows' display texts, made on all cores.
class PreparedRows {
 public:
  void prepare(const RecordList& records, const ColumnLayout& layout, std::size_t first, std::size_t count) {
    first_ = first;
    end_ = first + count;
    columns_ = layout.columns().size();
    texts_.resize(count * columns_);
    for (FieldScratch& scratch : scratches_) scratch.clear();
    tbb::parallel_for(tbb::blocked_range<std::size_t>(first, end_, 64), [&](const auto& range) {
      FieldScratch& scratch = scratches_.local();
      std::vector<const Value*> row;
      std::vector<std::string_view> values;
      for (std::size_t r = range.begin(); r < range.end(); ++r) {
        layout.fill_row(records[r], row);
        collect_sqlite_row_values(row, records.keys(), scratch, values);
        std::copy(values.begin(), values.end(), texts_.begin() + std::ptrdiff_t((r - first_) * columns_));
      }
    });
  }
  std::size_t end() const { return end_; }
  std::string_view text(std::size_t row, std::size_t column) const {
    return texts_[(row - first_) * columns_ + column];
  }

 private:
  std::size_t first_ = 0, end_ = 0, columns_ = 0;
  std::vector<std::string_view> texts_;
  tbb::enumerable_thread_specific<FieldScratch> scratches_;
};

// Rows are made a chunk ahead of the one thread SQLite inserts on, so it only
// inserts.
class RowPrefetch {
 public:
  RowPrefetch(const RecordList& records, const ColumnLayout& layout)
      : records_(records),
        layout_(layout),
        rows_per_chunk_(std::max<std::size_t>(1, CELLS_PER_CHUNK / std::max<std::size_t>(1, layout.columns().size()))) {
    chunks_[0].prepare(records_, layout_, 0, rows_from(0));
    start(chunks_[1], chunks_[0].end());
  }
  ~RowPrefetch() {
    try {
      pending_.wait();
    } catch (...) {  // a chunk that failed after the insert had ended
    }
  }
  RowPrefetch(const RowPrefetch&) = delete;
  RowPrefetch& operator=(const RowPrefetch&) = delete;

  std::size_t size() const { return records_.size(); }
  const PreparedRows& chunk_of(std::size_t row) {
    if (row >= chunks_[current_].end()) {
      pending_.wait();
      current_ ^= 1;
      start(chunks_[current_ ^ 1], chunks_[current_].end());
    }
    return chunks_[current_];
  }

 private:
  // Bounds the views in flight (16 bytes a cell) whatever the number of
  // columns.
  static constexpr std::size_t CELLS_PER_CHUNK = std::size_t(1) << 18;

  std::size_t rows_from(std::size_t first) const { return std::min(rows_per_chunk_, records_.size() - first); }
  void start(PreparedRows& chunk, std::size_t first) {
    pending_.run([this, &chunk, first] { chunk.prepare(records_, layout_, first, rows_from(first)); });
  }

  const RecordList& records_;
  const ColumnLayout& layout_;
  std::size_t rows_per_chunk_;
  std::array<PreparedRows, 2> chunks_;
  std::size_t current_ = 0;
  tbb::task_group pending_;
};

struct RowSource {
  RowPrefetch* rows;
  std::size_t columns;
  // What a callback threw (memory running out): it cannot pass through SQLite, which would
  // keep the statement, and the database's lock, for as long as the connection lives.
  std::exception_ptr failure;
};

struct RowsTable : sqlite3_vtab {
  RowSource* source;
};

struct RowsCursor : sqlite3_vtab_cursor {
  std::size_t index = 0;
};

std::string table_declaration(std::size_t columns) {
  std::string sql = "CREATE TABLE x(";
  for (std::size_t c = 0; c < columns; ++c) sql += (c ? ",c" : "c") + std::to_string(c);
  return sql + ")";
}

RowSource& source_of(sqlite3_vtab* table) { return *static_cast<RowsTable*>(table)->source; }
RowPrefetch& rows_of(sqlite3_vtab_cursor* cursor) { return *source_of(cursor->pVtab).rows; }

int connect(sqlite3* db, void* aux, int, const char* const*, sqlite3_vtab** out, char**) {
  auto& source = *static_cast<RowSource*>(aux);
  return keep_failure(source.failure, SQLITE_NOMEM, [&] {
    int status = sqlite3_declare_vtab(db, table_declaration(source.columns).c_str());
    if (status != SQLITE_OK) return status;
    auto* table = new RowsTable{};
    table->source = &source;
    *out = table;
    return SQLITE_OK;
  });
}

int disconnect(sqlite3_vtab* table) {
  delete static_cast<RowsTable*>(table);
  return SQLITE_OK;
}

int best_index(sqlite3_vtab*, sqlite3_index_info* info) {
  info->estimatedCost = 1e6;
  return SQLITE_OK;
}

int open_cursor(sqlite3_vtab* table, sqlite3_vtab_cursor** out) {
  return keep_failure(source_of(table).failure, SQLITE_NOMEM, [&] {
    *out = new RowsCursor{};
    return SQLITE_OK;
  });
}

int close_cursor(sqlite3_vtab_cursor* cursor) {
  delete static_cast<RowsCursor*>(cursor);
  return SQLITE_OK;
}

int filter(sqlite3_vtab_cursor* base, int, const char*, int, sqlite3_value**) {
  static_cast<RowsCursor*>(base)->index = 0;
  return SQLITE_OK;
}

int next(sqlite3_vtab_cursor* base) {
  ++static_cast<RowsCursor*>(base)->index;
  return SQLITE_OK;
}

int eof(sqlite3_vtab_cursor* base) {
  auto* cursor = static_cast<RowsCursor*>(base);
  return cursor->index >= rows_of(cursor).size();
}

// A missing or empty cell is the empty text (a null pointer would give SQL
// NULL). Every text stays in place until the chunk after next is made, long
// after SQLite copied it into its row.
int column(sqlite3_vtab_cursor* base, sqlite3_context* context, int index) {
  auto* cursor = static_cast<RowsCursor*>(base);
  return keep_failure(source_of(base->pVtab).failure, SQLITE_NOMEM, [&] {
    std::string_view text = rows_of(cursor).chunk_of(cursor->index).text(cursor->index, std::size_t(index));
    sqlite3_result_text64(context, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    return SQLITE_OK;
  });
}

int rowid(sqlite3_vtab_cursor* base, sqlite3_int64* out) {
  *out = static_cast<sqlite3_int64>(static_cast<RowsCursor*>(base)->index) + 1;
  return SQLITE_OK;
}

sqlite3_module rows_module() {
  sqlite3_module module{};
  module.xCreate = connect;
  module.xConnect = connect;
  module.xBestIndex = best_index;
  module.xDisconnect = disconnect;
  module.xDestroy = disconnect;
  module.xOpen = open_cursor;
  module.xClose = close_cursor;
  module.xFilter = filter;
  module.xNext = next;
  module.xEof = eof;
  module.xColumn = column;
  module.xRowid = rowid;
  return module;
}

const sqlite3_module ROWS_MODULE = rows_module();

std::expected<void, std::string> execute(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error_text(db));
  return {};
}

std::string select_all(std::size_t columns) {
  std::string sql = " SELECT ";
  for (std::size_t c = 0; c < columns; ++c) sql += (c ? ",c" : "c") + std::to_string(c);
  return sql + " FROM temp." + MODULE_NAME;
}

}  // namespace

std::string sqlite_error_text(sqlite3* db) {
  if (sqlite3_errcode(db) == SQLITE_NOMEM) return std::string(OUT_OF_MEMORY_TEXT);
  return sqlite3_errmsg(db);
}

std::expected<void, std::string> insert_all_rows(sqlite3* db, const RecordList& records, const ColumnLayout& layout,
                                                 const std::string& insert_head) {
  RowPrefetch rows(records, layout);
  RowSource source{&rows, layout.columns().size(), nullptr};
  if (sqlite3_create_module_v2(db, MODULE_NAME, &ROWS_MODULE, &source, nullptr) != SQLITE_OK)
    return std::unexpected(sqlite_error_text(db));
  std::string table = std::string("temp.") + MODULE_NAME;
  auto inserted = execute(db, "CREATE VIRTUAL TABLE " + table + " USING " + MODULE_NAME);
  if (inserted) inserted = execute(db, insert_head + select_all(layout.columns().size()));
  // The module points at this frame's records: it goes with them, whatever
  // happened. SQLite may roll the whole transaction back when the drop runs
  // out of memory, so its failure is the answer too.
  auto dropped = execute(db, "DROP TABLE IF EXISTS " + table);
  sqlite3_create_module_v2(db, MODULE_NAME, nullptr, nullptr, nullptr);
  if (source.failure) return std::unexpected(failure_text(source.failure));
  if (!inserted) return inserted;
  return dropped;
}

}  // namespace parlevo
