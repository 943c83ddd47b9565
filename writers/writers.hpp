#pragma once
// Every output writer, in the one shape of writers/output.hpp:
//
//   std::expected<void, std::string> write_x(const RecordList& records, const WriterArgs& args, Output& out);
//
// A stream writer appends to out.stream(), a package writer adds its entries to out.package(),
// the database writer fills out.path(). On an error the conversion discards the output.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "engine/records.hpp"
#include "writers/output.hpp"

namespace parlevo {

using WriteResult = std::expected<void, std::string>;

// ---- text writers (streams)
WriteResult write_csv(const RecordList& records, const WriterArgs& args, Output& out);
// Plain-text report: head with time and count, three lines per record, closing line.
WriteResult write_txt(const RecordList& records, const WriterArgs& args, Output& out);
// Markdown: title (with the icon when it is an image data URL), one section per record.
WriteResult write_markdown(const RecordList& records, const WriterArgs& args, Output& out);
// XML: one `record` element per record, one child element per key of the record.
WriteResult write_xml(const RecordList& records, const WriterArgs& args, Output& out);
// SQLite script that re-creates SQL_TABLE_NAME and inserts one row per record.
WriteResult write_sql_script(const RecordList& records, const WriterArgs& args, Output& out);
// Self-contained HTML page of message cards grouped by sender.
WriteResult write_html(const RecordList& records, const WriterArgs& args, Output& out);
// SVG image: one chat bubble per record, own messages on the right.
WriteResult write_svg(const RecordList& records, const WriterArgs& args, Output& out);
// Word 2003 XML document: a bold header paragraph and a text paragraph per record.
WriteResult write_doc(const RecordList& records, const WriterArgs& args, Output& out);
// RTF document: two paragraphs per record, own messages aligned right.
WriteResult write_rtf(const RecordList& records, const WriterArgs& args, Output& out);
// LaTeX article source: a summary and the chat as a long three-column table.
WriteResult write_latex(const RecordList& records, const WriterArgs& args, Output& out);
// PCL 5 printer job (bytes): the chat as plain lines, own messages pushed to the right.
WriteResult write_pcl(const RecordList& records, const WriterArgs& args, Output& out);
// vCard 3.0 address book: one contact per distinct sender.
WriteResult write_vcard(const RecordList& records, const WriterArgs& args, Output& out);
// iCalendar object: one zero-length event per record at the record's time.
WriteResult write_ics(const RecordList& records, const WriterArgs& args, Output& out);

// ---- data writers (streams, but for the database)
// SQLite database: (re-)creates the table SQL_TABLE_NAME at out.path(), one TEXT column per key
// and one row per record, in one transaction; the database's other tables stay.
WriteResult write_sqlite(const RecordList& records, const WriterArgs& args, Output& out);
// YAML document: a metadata mapping, then the records as a sequence of mappings (block style).
// A text YAML cannot carry (bytes that are not UTF-8) makes YAML_FAILURE_TEXT the whole output.
WriteResult write_yaml(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::string_view YAML_FAILURE_TEXT = "# Failed to serialize YAML";
// TOML document: a metadata table, then the records as an array of tables, keys in byte order.
// A null member is left out; a null in an array or an integer above 2^63 - 1 refuses the
// records with a text naming its place.
WriteResult write_toml(const RecordList& records, const WriterArgs& args, Output& out);
// dBASE III table: one character field of DBF_FIELD_WIDTH bytes per column. Refuses more
// columns than its 16-bit record length can hold.
WriteResult write_dbf(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::size_t DBF_FIELD_WIDTH = 100;
inline constexpr std::size_t DBF_MAX_FIELDS = 655;
// MessagePack and CBOR: one array holding one map per record, values structured as in JSON.
WriteResult write_msgpack(const RecordList& records, const WriterArgs& args, Output& out);
WriteResult write_cbor(const RecordList& records, const WriterArgs& args, Output& out);
// JSON Lines: each record as compact JSON, one a line, no line feed after the last.
WriteResult write_jsonl(const RecordList& records, const WriterArgs& args, Output& out);
// The record container (bytes): PROTOBUF_MAGIC, the record count, then each record's compact JSON
// behind its length in bytes; counts and lengths are little-endian 32-bit fields, and a count or
// a length above CONTAINER_FIELD_MAX is refused.
WriteResult write_protobuf_container(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::string_view PROTOBUF_MAGIC{"TOLLMARCH_PB\x01", 13};
inline constexpr std::uint64_t CONTAINER_FIELD_MAX = UINT32_MAX;
// BSON (bytes): one document {"records": [one document per record]}. Refuses, before writing
// anything, a key holding NUL and a document larger than BSON_MAX_DOCUMENT_SIZE.
WriteResult write_bson(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::uint64_t BSON_MAX_DOCUMENT_SIZE = INT32_MAX;
// Avro object container: the record com.tollmarch.chat.ChatMessage with one field
// ["null", "string"] per column (its sanitised name), the null codec and blocks of at most
// AVRO_BLOCK_SIZE bytes (a larger record gets a block of its own). Column names that are no
// Avro names, or that sanitise to the same name, are refused; an empty list gives an empty file.
WriteResult write_avro(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::size_t AVRO_BLOCK_SIZE = 16000;
// Parquet: one row group, one optional BYTE_ARRAY column annotated as UTF-8 text per key (named
// as the key), uncompressed PLAIN data pages with definition levels, and the Arrow schema in the
// footer under "ARROW:schema". A column whose texts together reach PARQUET_COLUMN_TEXT_MAX bytes
// is refused (Arrow's 32-bit offsets); an empty list gives an empty file.
WriteResult write_parquet(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::uint64_t PARQUET_COLUMN_TEXT_MAX = std::uint64_t{1} << 31;

// ---- document writers
// PDF (a stream): a page head (title, logo from an image data URL icon, generation time) and one
// chat bubble per record, own messages on the right; pages go out as they are made.
WriteResult write_pdf(const RecordList& records, const WriterArgs& args, Output& out);
// Workbook (XLSX, a package) of one sheet EXPORT_TITLE: a header row of the column names in
// HEADER_CELL_FORMAT, then one row per record, every cell a text cell. Fails with the sheet's
// own text where one of its limits is passed (rows, columns, a cell's length).
WriteResult write_xlsx(const RecordList& records, const WriterArgs& args, Output& out);
struct CellFormat {
  bool bold;
  std::uint32_t font_color, fill_color;  // 0xRRGGBB
};
inline constexpr std::uint32_t HEADER_FILL_COLOR = 0x2563EB;
inline constexpr CellFormat HEADER_CELL_FORMAT{true, 0xFFFFFF, HEADER_FILL_COLOR};
// Word document (DOCX, a package): a title with the icon, the generation line, then per record a
// header paragraph (icon, sender, identifier, status, time), the message and a small spacer, own
// messages on the right; records of one sender in a row form a group. The icon shows only when
// it is a data URL of a raster image.
WriteResult write_docx(const RecordList& records, const WriterArgs& args, Output& out);
// OpenDocument text template (a package): one paragraph "sender: text" per record.
WriteResult write_ott(const RecordList& records, const WriterArgs& args, Output& out);
// OpenDocument spreadsheet (a package): one table, a header row of the columns, one row of text
// cells per record.
WriteResult write_ods(const RecordList& records, const WriterArgs& args, Output& out);
// EPUB 3 book (a package) with one chapter of message bubbles.
WriteResult write_epub(const RecordList& records, const WriterArgs& args, Output& out);
// XPS fixed document (a package): message boxes with texts wrapped at XPS_WRAP_WIDTH bytes, as
// many a page as fit its height (a taller one goes on at the top of the next). Text that the
// embedded Liberation Sans lacks is drawn, shaped, with fallback fonts embedded as subsets.
WriteResult write_xps(const RecordList& records, const WriterArgs& args, Output& out);
inline constexpr std::size_t XPS_WRAP_WIDTH = 50;

}  // namespace parlevo
