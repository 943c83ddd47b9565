#pragma once
// Every output writer. Text writers append to a TextSink (the engine binds it to the output
// file); the string-returning forms collect the whole output.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/fields.hpp"
#include "engine/records.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// ---- text writers
void write_csv(const RecordList& records, TextSink& out);
std::string write_csv(const RecordList& records);
// Plain-text report: head with time and count, three lines per record, closing line.
void write_txt(const RecordList& records, TextSink& out);
std::string write_txt(const RecordList& records);
// Markdown: title (with the icon when it is an image data URL), one section per record.
void write_markdown(const RecordList& records, std::string_view icon, TextSink& out);
std::string write_markdown(const RecordList& records, std::string_view icon);
// XML: one `record` element per record, one child element per key of the record.
void write_xml(const RecordList& records, TextSink& out);
std::string write_xml(const RecordList& records);
// SQLite script that re-creates `table` and inserts one row per record.
void write_sql_script(const RecordList& records, std::string_view table, TextSink& out);
std::string write_sql_script(const RecordList& records, std::string_view table);
// Self-contained HTML page of message cards grouped by sender.
void write_html(const RecordList& records, std::string_view icon, TextSink& out);
std::string write_html(const RecordList& records, std::string_view icon);
// SVG image: one chat bubble per record, own messages on the right.
void write_svg(const RecordList& records, TextSink& out);
std::string write_svg(const RecordList& records);
// Word 2003 XML document: a bold header paragraph and a text paragraph per record.
void write_doc(const RecordList& records, TextSink& out);
std::string write_doc(const RecordList& records);
// RTF document: two paragraphs per record, own messages aligned right.
void write_rtf(const RecordList& records, TextSink& out);
std::string write_rtf(const RecordList& records);
// LaTeX article source: a summary and the chat as a long three-column table.
void write_latex(const RecordList& records, TextSink& out);
std::string write_latex(const RecordList& records);
// PCL 5 printer job (bytes): the chat as plain lines, own messages pushed to the right.
void write_pcl(const RecordList& records, TextSink& out);
std::string write_pcl(const RecordList& records);
// vCard 3.0 address book: one contact per distinct sender.
void write_vcard(const RecordList& records, TextSink& out);
std::string write_vcard(const RecordList& records);
// iCalendar object: one zero-length event per record at the record's time.
void write_ics(const RecordList& records, TextSink& out);
std::string write_ics(const RecordList& records);

// ---- data writers
// SQLite database: (re-)creates the table chat_messages at the path, one TEXT column per key and
// one row per record, in one transaction; the database's other tables stay.
std::expected<void, std::string> write_sqlite(const RecordList& records, const std::string& destPath);
// `"name" TEXT` per SQL column name.
std::vector<std::string> collect_text_column_defs(std::span<const std::string> sql_names);
// The display text of each cell of a row (empty where the record lacks the column), as views
// into the record or `scratch`.
void collect_sqlite_row_values(std::span<const Value* const> row, const KeyTable& keys, FieldScratch& scratch,
                               std::vector<std::string_view>& values);

// YAML document: a metadata mapping, then the records as a sequence of mappings (block style).
void write_yaml(const RecordList& records, TextSink& out);
std::string write_yaml(const RecordList& records);
// The whole output when a record holds text that YAML cannot carry (bytes that are not UTF-8).
inline constexpr std::string_view YAML_FAILURE_TEXT = "# Failed to serialize YAML";

// TOML document: a metadata table, then the records as an array of tables, keys in byte order.
// A null member is left out; a null in an array or an integer above 2^63 - 1 refuses the
// records with a text naming its place, and nothing is to be written then.
std::expected<void, std::string> write_toml(const RecordList& records, TextSink& out);
std::expected<std::string, std::string> write_toml(const RecordList& records);
// ---- data writers (bytes, streamed through the same sink)
// dBASE III table: one character field of DBF_FIELD_WIDTH bytes per column. Refuses more
// columns than its 16-bit record length can hold.
inline constexpr std::size_t DBF_FIELD_WIDTH = 100;
inline constexpr std::size_t DBF_MAX_FIELDS = 655;
struct DbfField {
  KeyId column;
  std::string name;  // the column's first 10 characters, upper-cased
};
std::vector<DbfField> build_dbf_fields(std::span<const KeyId> columns, const KeyTable& keys);
[[nodiscard]] std::expected<void, std::string> write_dbf(const RecordList& records, TextSink& out);
[[nodiscard]] std::expected<std::string, std::string> write_dbf(const RecordList& records);

// MessagePack and CBOR: one array holding one map per record, values structured as in JSON.
[[nodiscard]] std::expected<void, std::string> write_msgpack(const RecordList& records, TextSink& out);
[[nodiscard]] std::expected<std::string, std::string> write_msgpack(const RecordList& records);
void write_cbor(const RecordList& records, TextSink& out);
std::string write_cbor(const RecordList& records);
// The half-precision bits of a number that has that form exactly (CBOR's shortest float).
std::optional<std::uint16_t> exact_half_bits(double value);
// JSON Lines: each record as compact JSON, one a line, no line feed after the last. The lines
// are compact whether `minify` is set or not.
void write_jsonl(const RecordList& records, bool minify, TextSink& out);
std::string write_jsonl(const RecordList& records, bool minify);
// The record container (bytes): PROTOBUF_MAGIC, the record count, then each record's compact JSON
// behind its length in bytes; counts and lengths are little-endian 32-bit fields. A count or a
// length above `field_max` is refused with an error text (tests pass less than the format's own
// limit); the output so far must then be discarded.
inline constexpr std::string_view PROTOBUF_MAGIC{"TOLLMARCH_PB\x01", 13};
inline constexpr std::uint64_t CONTAINER_FIELD_MAX = UINT32_MAX;
[[nodiscard]] std::expected<void, std::string> write_protobuf_container(const RecordList& records, TextSink& out,
                                                                        std::uint64_t field_max = CONTAINER_FIELD_MAX);
[[nodiscard]] std::expected<std::string, std::string> write_protobuf_container(const RecordList& records);
// BSON (bytes): one document {"records": [one document per record]}. Refuses, before writing
// anything, a key holding NUL and a document larger than `max_size` (tests pass less than the
// format's own limit).
inline constexpr std::uint64_t BSON_MAX_DOCUMENT_SIZE = INT32_MAX;
[[nodiscard]] std::expected<void, std::string> write_bson(const RecordList& records, TextSink& out,
                                                          std::uint64_t max_size = BSON_MAX_DOCUMENT_SIZE);
[[nodiscard]] std::expected<std::string, std::string> write_bson(const RecordList& records);
// One record as a BSON document: texts, booleans, nulls, int64 integers, doubles (other numbers),
// and arrays and objects as their compact JSON text.
[[nodiscard]] std::expected<std::string, std::string> record_to_bson(const ChatRecord& record);

// ---- document writers
// PDF: a page head (title, logo from an image data URL icon, generation time) and one chat
// bubble per record, own messages on the right; pages go to `out` as they are made. Gives the
// typesetting error text on failure, when the output so far must be discarded.
[[nodiscard]] std::expected<void, std::string> write_pdf(const RecordList& records, std::string_view icon,
                                                         TextSink& out);
[[nodiscard]] std::expected<std::string, std::string> write_pdf(const RecordList& records, std::string_view icon);
// ---- data writers that create their file themselves
// Avro object container: the record com.tollmarch.chat.ChatMessage with one field
// ["null", "string"] per column (its sanitised name), the null codec and blocks of at most
// AVRO_BLOCK_SIZE bytes (a larger record gets a block of its own). Column names that are no
// Avro names, or that sanitise to the same name, are refused before the file is created; an
// empty list gives an empty file.
inline constexpr std::size_t AVRO_BLOCK_SIZE = 16000;
[[nodiscard]] std::expected<void, std::string> write_avro(const RecordList& records, const std::string& destPath);
// The field schema of each column, in column order.
std::vector<std::string> build_avro_field_schemas(std::span<const KeyId> columns, const KeyTable& keys);

// Parquet: one row group, one optional BYTE_ARRAY column annotated as UTF-8 text per key (named
// as the key), uncompressed PLAIN data pages with definition levels, and the Arrow schema in the
// footer under "ARROW:schema". A column whose texts together reach `column_text_max` bytes is
// refused (Arrow's 32-bit offsets; tests pass less); an empty list gives an empty file.
struct ParquetField {
  std::string name;
  bool nullable = true;
};
inline constexpr std::uint64_t PARQUET_COLUMN_TEXT_MAX = std::uint64_t{1} << 31;
[[nodiscard]] std::expected<void, std::string> write_parquet(const RecordList& records, const std::string& destPath,
                                                             std::uint64_t column_text_max = PARQUET_COLUMN_TEXT_MAX);
// One nullable text field per column, named as the column.
std::vector<ParquetField> build_parquet_schema_fields(std::span<const KeyId> columns, const KeyTable& keys);
// The display text of each record in [begin, end) under the column, nothing where the record
// lacks it; views into the records or `scratch`.
void collect_parquet_column_values(const RecordList& records, KeyId column, std::size_t begin, std::size_t end,
                                   FieldScratch& scratch, std::vector<std::optional<std::string_view>>& values);
// ---- package writers: each writes its ZIP package at destPath, or gives the error text
// OpenDocument text template: one paragraph "sender: text" per record.
[[nodiscard]] std::expected<void, std::string> write_ott(const RecordList& records, const std::string& destPath);
std::vector<std::string> build_ott_paragraphs(const RecordList& records);
// OpenDocument spreadsheet: one table, a header row of the columns, one row of text cells per record.
[[nodiscard]] std::expected<void, std::string> write_ods(const RecordList& records, const std::string& destPath);
// EPUB 3 book with one chapter of message bubbles.
[[nodiscard]] std::expected<void, std::string> write_epub(const RecordList& records, const std::string& destPath);
std::vector<std::string> build_epub_bubbles(const RecordList& records);
// XPS fixed document: XPS_RECORDS_PER_PAGE message boxes a page, texts wrapped at XPS_WRAP_WIDTH bytes.
inline constexpr std::size_t XPS_RECORDS_PER_PAGE = 30;
inline constexpr std::size_t XPS_WRAP_WIDTH = 50;
[[nodiscard]] std::expected<void, std::string> write_xps(const RecordList& records, const std::string& destPath);
std::size_t xps_page_count(std::size_t records);
// The text of page `page` (from 0).
std::string build_xps_page(const RecordList& records, std::size_t page);
// ---- document writers (they write the file at `destPath` themselves)
// Workbook (XLSX) of one sheet EXPORT_TITLE: a header row of the column names in
// HEADER_CELL_FORMAT, then one row per record, every cell a text cell. Fails with the sheet's
// own text where one of its limits is passed (rows, columns, a cell's length), writing nothing.
struct CellFormat {
  bool bold;
  std::uint32_t font_color, fill_color;  // 0xRRGGBB
};
inline constexpr std::uint32_t HEADER_FILL_COLOR = 0x2563EB;
inline constexpr CellFormat HEADER_CELL_FORMAT{true, 0xFFFFFF, HEADER_FILL_COLOR};
[[nodiscard]] std::expected<void, std::string> write_xlsx(const RecordList& records, const std::string& destPath);
// Word document (DOCX): a title with the icon, the generation line, then per record a header
// paragraph (icon, sender, identifier, status, time), the message and a small spacer, own
// messages on the right; records of one sender in a row form a group. The icon shows only
// when it is a data URL of a raster image; fails with the system's or the archive's text.
[[nodiscard]] std::expected<void, std::string> write_docx(const RecordList& records, const std::string& icon,
                                                          const std::string& destPath);

// ---- helpers of the writers above that other writers share
// True when "deleted", "is_deleted" or "status" holds true, or a text "deleted" or "true" in any case.
bool is_deleted_record(const ChatRecord& record);

// Runs a streaming writer into memory and gives its whole output.
std::string collect_text(auto&& write) {
  TextSink sink;
  write(sink);
  return std::move(sink.text());
}
// The same for a writer that may refuse the records.
std::expected<std::string, std::string> collect_checked_text(auto&& write) {
  TextSink sink;
  if (auto written = write(sink); !written) return std::unexpected(std::move(written.error()));
  return std::move(sink.text());
}

}  // namespace parlevo
