#include <charconv>
#include <cstdint>
#include <cstring>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "engine/unicode.hpp"
#include "writers/columns.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::size_t HEADER_BYTES = 32;
constexpr std::size_t DESCRIPTOR_BYTES = 32;
constexpr std::size_t NAME_BYTES = 10;

std::size_t record_length(std::size_t fields) { return 1 + DBF_FIELD_WIDTH * fields; }
std::size_t header_length(std::size_t fields) { return HEADER_BYTES + DESCRIPTOR_BYTES * fields + 1; }

void put_u16(std::string& out, std::size_t at, std::size_t value) {
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void put_u32(std::string& out, std::size_t at, std::size_t value) {
  put_u16(out, at, value & 0xFFFF);
  put_u16(out, at + 2, (value >> 16) & 0xFFFF);
}

std::string first_characters(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < count && end < text.size(); ++n) next_code_point(text, end);
  return std::string(text.substr(0, end));
}

// A date part of the local time as a number, or `fallback` when its text is no number.
int local_date_part(ClockTime now, std::string_view pattern, int fallback) {
  std::string text = local_time_text(now, pattern);
  int value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

void append_header(std::string& out, std::size_t record_count, std::size_t field_count) {
  std::size_t at = out.size();
  out.append(HEADER_BYTES, '\0');
  ClockTime now = clock_now();
  int year = local_date_part(now, "%Y", 1900 + 126);
  out[at] = 0x03;
  out[at + 1] = static_cast<char>(((year - 1900) % 256 + 256) % 256);
  out[at + 2] = static_cast<char>(local_date_part(now, "%m", 1));
  out[at + 3] = static_cast<char>(local_date_part(now, "%d", 1));
  put_u32(out, at + 4, record_count);
  put_u16(out, at + 8, header_length(field_count));
  put_u16(out, at + 10, record_length(field_count));
}

void append_descriptor(std::string& out, const DbfField& field) {
  std::size_t at = out.size();
  out.append(DESCRIPTOR_BYTES, '\0');
  std::memcpy(out.data() + at, field.name.data(), std::min(field.name.size(), NAME_BYTES));
  out[at + 11] = 'C';
  out[at + 16] = static_cast<char>(DBF_FIELD_WIDTH);
}

// Rows are filled with spaces first: a deletion flag of "not deleted", and the padding of
// every cell.
PieceResult append_rows(std::string& out, const RecordList& records, const PieceRange& range,
                        const ColumnLayout& layout) {
  const std::size_t length = record_length(layout.columns().size());
  std::size_t at = out.size();
  out.resize(at + (range.end - range.begin) * length, ' ');
  std::vector<const Value*> row;
  FieldScratch scratch;
  for (std::size_t r = range.begin; r < range.end; ++r, at += length) {
    layout.fill_row(records[r], row);
    scratch.clear();
    for (std::size_t c = 0; c < row.size(); ++c) {
      if (!row[c]) continue;
      std::string_view text = value_to_display(*row[c], records.keys(), scratch);
      std::memcpy(out.data() + at + 1 + c * DBF_FIELD_WIDTH, text.data(), std::min(text.size(), DBF_FIELD_WIDTH));
    }
  }
  return range.end;
}

std::optional<std::string> refusal(std::size_t record_count, std::size_t field_count) {
  if (field_count > DBF_MAX_FIELDS)
    return "DBF cannot hold more than " + std::to_string(DBF_MAX_FIELDS) + " columns (these records have " +
           std::to_string(field_count) + ")";
  if (record_count > UINT32_MAX)
    return "DBF cannot hold more than " + std::to_string(UINT32_MAX) + " records (there are " +
           std::to_string(record_count) + ")";
  return std::nullopt;
}

}  // namespace

std::vector<DbfField> build_dbf_fields(std::span<const KeyId> columns, const KeyTable& keys) {
  std::vector<DbfField> fields;
  fields.reserve(columns.size());
  for (KeyId column : columns) fields.push_back({column, to_upper(first_characters(keys.text(column), NAME_BYTES))});
  return fields;
}

std::expected<void, std::string> write_dbf(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  ColumnLayout layout(records);
  const std::size_t k = layout.columns().size();
  if (k == 0) {
    out.text().append(header_length(0), '\0');
    return {};
  }
  if (auto refused = refusal(records.size(), k)) return std::unexpected(std::move(*refused));
  append_header(out.text(), records.size(), k);
  for (const DbfField& field : build_dbf_fields(layout.columns(), records.keys())) append_descriptor(out.text(), field);
  out.text().push_back('\x0D');
  return append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_rows(piece, records, range, layout);
  });
}

}  // namespace parlevo
