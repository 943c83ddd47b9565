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
// As many columns as spreadsheet applications open (16,384, column XFD). Every row writes every
// column, so a wider table would also take hours to write.
constexpr std::size_t ODS_MAX_COLUMNS = 16384;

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

PieceResult append_rows(std::string& out, const RecordList& records, const PieceRange& range,
                        const ColumnLayout& layout) {
  std::vector<const Value*> row;
  FieldScratch scratch;
  return range.each(out, [&](std::size_t r) {
    layout.fill_row(records[r], row);
    scratch.clear();
    out.append("<table:table-row>\n");
    for (const Value* value : row) append_cell(out, value ? value_to_display(*value, records.keys(), scratch) : "");
    out.append("</table:table-row>\n");
  });
}

std::expected<void, std::string> write_content(const RecordList& records, const ColumnLayout& layout, TextSink& out) {
  out.text().append(CONTENT_HEAD);
  out.text().append("<table:table table:name=\"");
  append_xml_text(out.text(), EXPORT_TITLE);
  out.text().append("\">\n");
  append_header_row(out.text(), records, layout);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_rows(piece, records, range, layout);
  });
  if (!formatted) return formatted;
  out.text().append(CONTENT_TAIL);
  return {};
}

}  // namespace

std::expected<void, std::string> write_ods(const RecordList& records, const WriterArgs&, Output& out) {
  ColumnLayout layout(records);
  if (std::size_t columns = layout.columns().size(); columns > ODS_MAX_COLUMNS)
    return std::unexpected("ODS cannot hold more than " + std::to_string(ODS_MAX_COLUMNS) +
                           " columns (these records have " + std::to_string(columns) + ")");
  return write_package_entries(out.package(), opendocument_entries(MEDIA_TYPE, [&](TextSink& content) {
                                 return write_content(records, layout, content);
                               }));
}

}  // namespace parlevo
