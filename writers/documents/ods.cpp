#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/columns.hpp"
#include "writers/documents/opendocument.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

constexpr std::string_view MEDIA_TYPE = "application/vnd.oasis.opendocument.spreadsheet";

constexpr std::string_view CONTENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content\n"
    "  xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
    "  xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"\n"
    "  xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">\n"
    "<office:body><office:spreadsheet>\n";
constexpr std::string_view CONTENT_TAIL =
    "</table:table>\n</office:spreadsheet></office:body>\n</office:document-content>";

void append_cell(std::string& out, std::string_view text) {
  out.append("  <table:table-cell><text:p>");
  append_xml_text(out, text);
  out.append("</text:p></table:table-cell>\n");
}

void append_header_row(std::string& out, const RecordList& records, const ColumnLayout& layout) {
  out.append("<table:table-row>\n");
  for (KeyId column : layout.columns()) append_cell(out, records.keys().text(column));
  out.append("</table:table-row>\n");
}

void append_rows(std::string& out, const RecordList& records, std::size_t begin, std::size_t end,
                 const ColumnLayout& layout) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  for (std::size_t r = begin; r < end; ++r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    out.append("<table:table-row>\n");
    for (const Value* value : row) append_cell(out, value ? value_to_display(*value, records.keys(), scratch) : "");
    out.append("</table:table-row>\n");
  }
}

void write_content(const RecordList& records, TextSink& out) {
  ColumnLayout layout(records);
  out.text().append(CONTENT_HEAD);
  out.text().append("<table:table table:name=\"");
  append_xml_text(out.text(), EXPORT_TITLE);
  out.text().append("\">\n");
  append_header_row(out.text(), records, layout);
  append_records_in_pieces(records.size(), out, [&](std::string& piece, std::size_t begin, std::size_t end) {
    append_rows(piece, records, begin, end, layout);
  });
  out.text().append(CONTENT_TAIL);
}

}  // namespace

std::expected<void, std::string> write_ods(const RecordList& records, const std::string& destPath) {
  return write_opendocument_package(destPath, MEDIA_TYPE, [&](TextSink& out) { write_content(records, out); });
}

}  // namespace parlevo
