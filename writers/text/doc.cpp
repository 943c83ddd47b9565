#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

constexpr std::string_view DOCUMENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Word.Document\"?>\n"
    "<w:wordDocument xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\">\n"
    "<w:body>\n";

void append_record(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  out.append("<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>");
  append_xml_text(out, sender_name(record, scratch));
  out.append(" (ID: ");
  append_xml_text(out, sender_id(record, scratch));
  out.append(") [");
  append_xml_text(out, sender_status(record, scratch));
  out.append("] - </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>");
  append_xml_text(out, first_field(record, TIMESTAMP_KEYS, scratch));
  out.append("</w:t></w:r></w:p>\n<w:p><w:r><w:t>");
  append_xml_text(out, message_text(record, scratch));
  out.append("</w:t></w:r></w:p>\n<w:p/>\n");
}

}  // namespace

std::expected<void, std::string> write_doc(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  out.text().append(DOCUMENT_HEAD);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) { append_record(piece, records[r], scratch); });
  });
  if (!formatted) return formatted;
  out.text().append("</w:body>\n</w:wordDocument>");
  return {};
}

}  // namespace parlevo
