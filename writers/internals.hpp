#pragma once
// Inner steps of some writers that their tests check on their own, and writers whose limits are
// too large to reach in a test, with a smaller limit. Only the writers that define these and the
// writers' tests include this header; the rest of the system knows the writers by writers.hpp.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/keys.hpp"
#include "engine/records.hpp"
#include "writers/output.hpp"
#include "writers/writers.hpp"

namespace parlevo {

// ---- inner steps
// `"name" TEXT` per SQL column name.
std::vector<std::string> collect_text_column_defs(std::span<const std::string> sql_names);
struct DbfField {
  KeyId column;
  std::string name;  // the column's first 10 characters, upper-cased
};
std::vector<DbfField> build_dbf_fields(std::span<const KeyId> columns, const KeyTable& keys);
// The half-precision bits of a number that has that form exactly (CBOR's shortest float).
std::optional<std::uint16_t> exact_half_bits(double value);
// One record as a BSON document: texts, booleans, nulls, int64 integers, doubles (other numbers),
// and arrays and objects as their compact JSON text.
[[nodiscard]] std::expected<std::string, std::string> record_to_bson(const ChatRecord& record);
// The field schema of each Avro column, in column order.
std::vector<std::string> build_avro_field_schemas(std::span<const KeyId> columns, const KeyTable& keys);
std::vector<std::string> build_ott_paragraphs(const RecordList& records);
std::vector<std::string> build_epub_bubbles(const RecordList& records);
std::size_t xps_page_count(const RecordList& records);
// The text of page `page` (from 0).
std::string build_xps_page(const RecordList& records, std::size_t page);

// ---- the writers of writers.hpp with a smaller limit
WriteResult write_bson_capped(const RecordList& records, const WriterArgs& args, Output& out, std::uint64_t max_size);
WriteResult write_protobuf_capped(const RecordList& records, const WriterArgs& args, Output& out,
                                  std::uint64_t field_max);
WriteResult write_parquet_capped(const RecordList& records, const WriterArgs& args, Output& out,
                                 std::uint64_t column_text_max);
// Leaves the pages' relationship parts out when they would make more than `max_entries` entries.
WriteResult write_xps_capped(const RecordList& records, const WriterArgs& args, Output& out, std::size_t max_entries);

}  // namespace parlevo
