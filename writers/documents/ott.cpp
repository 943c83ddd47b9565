#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/documents/opendocument.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

constexpr std::string_view MEDIA_TYPE = "application/vnd.oasis.opendocument.text-template";

constexpr std::string_view CONTENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">\n"
    "  <office:body><office:text>\n"
    "    ";
constexpr std::string_view PARAGRAPH_SEPARATOR = "\n    ";
constexpr std::string_view CONTENT_TAIL = "\n  </office:text></office:body>\n</office:document-content>";

void append_paragraph(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  out.append("<text:p>");
  append_xml_text(out, sender_name(record, scratch));
  out.append(": ");
  append_xml_text(out, message_text(record, scratch));
  out.append("</text:p>");
}

std::expected<void, std::string> write_content(const RecordList& records, TextSink& out) {
  out.text().append(CONTENT_HEAD);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) {
      if (r > 0) piece.append(PARAGRAPH_SEPARATOR);
      append_paragraph(piece, records[r], scratch);
    });
  });
  if (!formatted) return formatted;
  out.text().append(CONTENT_TAIL);
  return {};
}

}  // namespace

std::vector<std::string> build_ott_paragraphs(const RecordList& records) {
  std::vector<std::string> paragraphs(records.size());
  FieldScratch scratch;
  for (std::size_t r = 0; r < records.size(); ++r) append_paragraph(paragraphs[r], records[r], scratch);
  return paragraphs;
}

std::expected<void, std::string> write_ott(const RecordList& records, const WriterArgs&, Output& out) {
  return write_package_entries(out.package(), opendocument_entries(MEDIA_TYPE, [&](TextSink& content) {
                                 return write_content(records, content);
                               }));
}

}  // namespace parlevo
