#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/data/parquet/parquet_file.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

using parquet::ColumnChunk;
using parquet::ColumnStatistics;
using parquet::ParquetField;

std::vector<ParquetField> build_parquet_schema_fields(std::span<const KeyId> columns, const KeyTable& keys) {
  std::vector<ParquetField> fields;
  fields.reserve(columns.size());
  for (KeyId column : columns) fields.push_back({std::string(keys.text(column)), true});
  return fields;
}

// The display text of each record in [begin, end) under the column, nothing where the record
// lacks it; views into the records or `scratch`.
void collect_parquet_column_values(const RecordList& records, KeyId column, std::size_t begin, std::size_t end,
                                   FieldScratch& scratch, std::vector<std::optional<std::string_view>>& values) {
  values.clear();
  values.reserve(end - begin);
  for (std::size_t r = begin; r < end; ++r) {
    const Value* value = records[r].find(column);
    values.push_back(value ? std::optional(value_to_display(*value, records.keys(), scratch)) : std::nullopt);
  }
}

std::string column_refusal(const ParquetField& field, std::uint64_t column_text_max) {
  return "Parquet cannot hold column \"" + field.name + "\": its texts together reach the limit of " +
         std::to_string(column_text_max) + " bytes";
}

// The pages of one column, formatted on all workers a range of records at a time and written
// in order; stops formatting once the column's texts reach the limit.
std::expected<ColumnChunk, std::string> append_column_chunk(TextSink& out, const RecordList& records,
                                                            const ParquetField& field, KeyId column,
                                                            std::uint64_t offset, std::uint64_t column_text_max) {
  ColumnChunk chunk{offset, 0, {}};
  std::mutex merging;
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    std::vector<std::optional<std::string_view>> values;
    collect_parquet_column_values(records, column, range.begin, range.end, scratch, values);
    ColumnStatistics statistics;
    for (const auto& value : values) statistics.add(value);
    bool fits = parquet::append_data_pages(piece, values);
    std::lock_guard lock(merging);
    chunk.statistics.merge(statistics);
    chunk.bytes += piece.size();
    if (!fits || chunk.statistics.text_bytes >= column_text_max)
      return PieceResult(std::unexpect, column_refusal(field, column_text_max));
    return PieceResult(range.end);
  });
  if (!formatted) return std::unexpected(std::move(formatted.error()));
  return chunk;
}

}  // namespace

// The one row group's column chunks are written one after the other, each formatted on all
// workers: memory holds the pieces in flight, not the whole table.
std::expected<void, std::string> write_parquet_capped(const RecordList& records, const WriterArgs&, Output& output,
                                                      std::uint64_t column_text_max) {
  // No records: an empty file, without even the magic.
  if (records.empty()) return {};
  TextSink& out = output.stream();
  std::vector<KeyId> columns = union_columns(records);
  std::vector<ParquetField> fields = build_parquet_schema_fields(columns, records.keys());
  out.text().append(parquet::MAGIC);
  std::uint64_t offset = parquet::MAGIC.size();
  std::vector<ColumnChunk> chunks;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    auto chunk = append_column_chunk(out, records, fields[c], columns[c], offset, column_text_max);
    if (!chunk) return std::unexpected(std::move(chunk.error()));
    offset += chunk->bytes;
    chunks.push_back(std::move(*chunk));
  }
  out.text().append(parquet::file_footer(fields, chunks, records.size()));
  return {};
}

std::expected<void, std::string> write_parquet(const RecordList& records, const WriterArgs& args, Output& out) {
  return write_parquet_capped(records, args, out, PARQUET_COLUMN_TEXT_MAX);
}

}  // namespace parlevo
