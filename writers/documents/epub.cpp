/*
 * Exports chat records as an EPUB 3 book with a single chapter. write_epub supplies the fixed
 * parts that lead a reader from the container to the package document and on to the chapter, whose
 * text is streamed last. write_chapter formats the records in pieces through append_bubble, which
 * build_epub_bubbles also uses to return the same markup as separate strings. A bubble depends on
 * its own record alone, so pieces need no knowledge of their neighbours beyond the separator.
 */
#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/keys.hpp"
#include "engine/pieces.hpp"
#include "writers/export_constants.hpp"
#include "writers/internals.hpp"
#include "writers/package.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

// The EPUB container format wants exactly this text in the mimetype entry, with no line break
// after it.
constexpr std::string_view MEDIA_TYPE = "application/epub+zip";
constexpr std::string_view IDENTIFIER = "urn:chat:export";
// This book's dot for a sender who is not online, darker than the other outputs' one.
constexpr std::string_view OFFLINE_DOT_COLOR = "#8a8d91";

// The full-path must match the name under which write_epub packs the package document.
constexpr std::string_view CONTAINER =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>";

// The link is relative to this part, so the navigation and the chapter have to stay in the same
// folder.
constexpr std::string_view NAVIGATION =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\" xmlns:epub=\"http://www.idpf.org/2007/ops\">\n"
    "<head><title>Navigation</title></head>\n"
    "<body>\n"
    "  <nav epub:type=\"toc\"><ol><li><a href=\"chapter1.xhtml\">Chat Log</a></li></ol></nav>\n"
    "</body>\n"
    "</html>";

constexpr std::string_view CHAPTER_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
    "<head><title>Chat Log</title></head>\n"
    "<body>\n"
    "  <h1>Chat Log</h1>\n"
    "  ";
// Goes between bubbles only. CHAPTER_HEAD already ends with the indent for the first one, and
// nothing follows the last.
constexpr std::string_view BUBBLE_SEPARATOR = "\n  ";
constexpr std::string_view CHAPTER_TAIL = "\n</body>\n</html>";

// The time is inserted as it stands, unlike the texts passed through append_xml_text, so it must
// hold no markup characters. It is the only part of this document that varies between exports. The
// unique-identifier attribute must name the id of the dc:identifier element, and the spine refers
// to the chapter by its manifest id.
std::string package_document(std::string_view modified) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<package xmlns=\"http://www.idpf.org/2007/opf\" unique-identifier=\"uid\" version=\"3.0\">\n"
      "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
      "    <dc:title>";
  append_xml_text(text, EXPORT_TITLE);
  text += "</dc:title>\n    <dc:creator>";
  append_xml_text(text, ENGINE_NAME);
  text += "</dc:creator>\n    <dc:identifier id=\"uid\">";
  append_xml_text(text, IDENTIFIER);
  text += "</dc:identifier>\n    <dc:language>en</dc:language>\n    <meta property=\"dcterms:modified\">";
  text += modified;
  text +=
      "</meta>\n"
      "  </metadata>\n"
      "  <manifest>\n"
      "    <item id=\"chapter1\" href=\"chapter1.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
      "    <item id=\"nav\" href=\"nav.xhtml\" properties=\"nav\" media-type=\"application/xhtml+xml\"/>\n"
      "  </manifest>\n"
      "  <spine>\n"
      "    <itemref idref=\"chapter1\"/>\n"
      "  </spine>\n"
      "</package>";
  return text;
}

// Clears the scratch itself, so callers can reuse one for many records. Record values pass through
// append_xml_text while the markup is appended raw; XHTML has to stay well formed for a reader to
// open the chapter.
void append_bubble(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  out.append("<div style=\"");
  out.append(is_received(record) ? "text-align: left;" : "text-align: right;");
  out.append(
      "; margin-bottom: 20px; border-bottom: 1px solid #eee; padding-bottom: 10px;\">\n"
      "<p><span style=\"font-weight: bold;\">");
  append_xml_text(out, sender_name(record, scratch));
  out.append("</span> <small style=\"color: #65676b;\">(ID: ");
  append_xml_text(out, sender_id(record, scratch));
  out.append(")</small> \n<span style=\"color: ");
  // The dot's colour is the only sign of the status here; whatever is_online_status does not
  // accept gets the offline colour.
  out.append(is_online_status(sender_status(record, scratch)) ? ONLINE_COLOR : OFFLINE_DOT_COLOR);
  out.append("; font-size: 0.8em;\">&#9679;</span> <small style=\"color: #8a8d91;\">[");
  append_xml_text(out, first_field(record, TIMESTAMP_KEYS, scratch));
  out.append("]</small></p>\n<p style=\"font-size: 1.1em; color: #050505;\">");
  append_xml_text(out, message_text(record, scratch));
  out.append("</p></div>");
}

std::expected<void, std::string> write_chapter(const RecordList& records, TextSink& out) {
  out.text().append(CHAPTER_HEAD);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) {
      // r is the position in the whole list, so a piece starting at record 100 begins with a
      // separator and joins the piece before it without a seam. Only record 0 goes without.
      if (r > 0) piece.append(BUBBLE_SEPARATOR);
      append_bubble(piece, records[r], scratch);
    });
  });
  if (!formatted) return formatted;
  out.text().append(CHAPTER_TAIL);
  return {};
}

}  // namespace

// Entry r belongs to record r and holds the bare bubble, without separator, head or tail. An empty
// list gives an empty vector.
std::vector<std::string> build_epub_bubbles(const RecordList& records) {
  std::vector<std::string> bubbles(records.size());
  FieldScratch scratch;
  for (std::size_t r = 0; r < records.size(); ++r) append_bubble(bubbles[r], records[r], scratch);
  return bubbles;
}

std::expected<void, std::string> write_epub(const RecordList& records, const WriterArgs&, Output& out) {
  // Rounded down to whole seconds, so the clock's fraction does not reach the modified time.
  std::string modified = utc_naive_text(std::chrono::floor<std::chrono::seconds>(clock_now()));
  // The mimetype entry must come first and uncompressed, so that the type can be read at a fixed
  // place near the start of the file.
  return write_package_entries(
      out.package(),
      {fixed_entry("mimetype", EntryMethod::Stored, std::string(MEDIA_TYPE)),
       fixed_entry("META-INF/container.xml", EntryMethod::Deflated, std::string(CONTAINER)),
       fixed_entry("OEBPS/content.opf", EntryMethod::Deflated, package_document(modified)),
       fixed_entry("OEBPS/nav.xhtml", EntryMethod::Deflated, std::string(NAVIGATION)),
       streamed_entry("OEBPS/chapter1.xhtml", [&](TextSink& chapter) { return write_chapter(records, chapter); })});
}

}  // namespace parlevo
