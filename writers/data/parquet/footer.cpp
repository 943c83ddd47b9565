#include "writers/data/parquet/arrow_schema.hpp"
#include "writers/data/parquet/parquet_file.hpp"
#include "writers/data/parquet/thrift_compact.hpp"

namespace parlevo::parquet {

namespace {

constexpr std::int32_t FORMAT_VERSION = 2;
constexpr std::int32_t TYPE_BYTE_ARRAY = 6;
constexpr std::int32_t REPETITION_OPTIONAL = 1;
constexpr std::int32_t CONVERTED_UTF8 = 0;
constexpr std::int32_t ENCODING_PLAIN = 0, ENCODING_RLE = 3;
constexpr std::int32_t CODEC_UNCOMPRESSED = 0;
constexpr std::string_view CREATED_BY = "tollmarch-parlevo version 1.0.0";
constexpr std::string_view ARROW_SCHEMA_KEY = "ARROW:schema";

void append_schema(ThriftWriter& out, std::span<const ParquetField> fields) {
  out.begin_list(2, ThriftType::STRUCT, fields.size() + 1);
  out.begin_list_struct();
  out.binary(4, "schema");
  out.i32(5, static_cast<std::int32_t>(fields.size()));
  out.end_struct();
  for (const ParquetField& field : fields) {
    out.begin_list_struct();
    out.i32(1, TYPE_BYTE_ARRAY);
    out.i32(3, REPETITION_OPTIONAL);
    out.binary(4, field.name);
    out.i32(6, CONVERTED_UTF8);
    out.begin_struct(10);  // logicalType: STRING
    out.begin_struct(1);
    out.end_struct();
    out.end_struct();
    out.end_struct();
  }
}

void append_statistics(ThriftWriter& out, const ColumnStatistics& statistics) {
  out.begin_struct(12);
  out.i64(3, static_cast<std::int64_t>(statistics.nulls));
  if (statistics.min && statistics.min->size() <= STATISTICS_MAX_BYTES &&
      statistics.max->size() <= STATISTICS_MAX_BYTES) {
    out.binary(5, *statistics.max);
    out.binary(6, *statistics.min);
  }
  out.end_struct();
}

void append_column_chunk(ThriftWriter& out, const ParquetField& field, const ColumnChunk& chunk) {
  out.begin_list_struct();
  out.i64(2, static_cast<std::int64_t>(chunk.offset));
  out.begin_struct(3);
  out.i32(1, TYPE_BYTE_ARRAY);
  out.begin_list(2, ThriftType::I32, 2);
  out.list_i32(ENCODING_PLAIN);
  out.list_i32(ENCODING_RLE);
  out.begin_list(3, ThriftType::BINARY, 1);
  out.list_binary(field.name);
  out.i32(4, CODEC_UNCOMPRESSED);
  out.i64(5, static_cast<std::int64_t>(chunk.statistics.values));
  out.i64(6, static_cast<std::int64_t>(chunk.bytes));
  out.i64(7, static_cast<std::int64_t>(chunk.bytes));
  out.i64(9, static_cast<std::int64_t>(chunk.offset));
  append_statistics(out, chunk.statistics);
  out.end_struct();
  out.end_struct();
}

void append_row_group(ThriftWriter& out, std::span<const ParquetField> fields, std::span<const ColumnChunk> chunks,
                      std::uint64_t rows) {
  std::uint64_t bytes = 0;
  for (const ColumnChunk& chunk : chunks) bytes += chunk.bytes;
  out.begin_list(4, ThriftType::STRUCT, 1);
  out.begin_list_struct();
  out.begin_list(1, ThriftType::STRUCT, chunks.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) append_column_chunk(out, fields[c], chunks[c]);
  out.i64(2, static_cast<std::int64_t>(bytes));
  out.i64(3, static_cast<std::int64_t>(rows));
  if (!chunks.empty()) out.i64(5, static_cast<std::int64_t>(chunks.front().offset));
  out.i64(6, static_cast<std::int64_t>(bytes));
  out.end_struct();
}

void append_key_value(ThriftWriter& out, std::string_view key, std::string_view value) {
  out.begin_list(5, ThriftType::STRUCT, 1);
  out.begin_list_struct();
  out.binary(1, key);
  out.binary(2, value);
  out.end_struct();
}

// Every column ordered by its type's own order (bytes compared unsigned), which makes the
// minimum and maximum statistics usable.
void append_column_orders(ThriftWriter& out, std::size_t columns) {
  out.begin_list(7, ThriftType::STRUCT, columns);
  for (std::size_t c = 0; c < columns; ++c) {
    out.begin_list_struct();
    out.begin_struct(1);
    out.end_struct();
    out.end_struct();
  }
}

}  // namespace

std::string file_footer(std::span<const ParquetField> fields, std::span<const ColumnChunk> chunks, std::uint64_t rows) {
  std::string footer;
  ThriftWriter out(footer);
  out.i32(1, FORMAT_VERSION);
  append_schema(out, fields);
  out.i64(3, static_cast<std::int64_t>(rows));
  append_row_group(out, fields, chunks, rows);
  append_key_value(out, ARROW_SCHEMA_KEY, arrow_schema_base64(fields));
  out.binary(6, CREATED_BY);
  append_column_orders(out, fields.size());
  out.finish();
  std::uint32_t length = static_cast<std::uint32_t>(footer.size());
  for (int shift = 0; shift < 32; shift += 8) footer.push_back(static_cast<char>((length >> shift) & 0xFF));
  footer.append(MAGIC);
  return footer;
}

}  // namespace parlevo::parquet
