#include <fmt/format.h>

#include "engine/fields.hpp"
#include "writers/package.hpp"
#include "writers/wrapping.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

std::string_view xps_font_bytes();  // generated from the font file at build time

namespace {

constexpr std::int64_t BOX_WIDTH = 280;
constexpr std::int64_t OWN_BOX_LEFT = 320, OTHER_BOX_LEFT = 20;
constexpr std::int64_t TEXT_INSET = 10;
constexpr std::int64_t STATUS_OFFSET = 220;
constexpr std::int64_t LINE_HEIGHT = 16, BOX_PADDING = 32, BOX_GAP = 12;
constexpr std::int64_t HEADER_BASELINE = 12, FIRST_LINE_BASELINE = 26;

constexpr std::string_view FONT_PART = "Resources/Fonts/Arial.ttf";

constexpr std::string_view CONTENT_TYPES =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"fpage\" ContentType=\"application/vnd.ms-package.xps-fixedpage+xml\"/>"
    "<Default Extension=\"fdseq\" ContentType=\"application/vnd.ms-package.xps-fixeddocumentsequence+xml\"/>"
    "<Default Extension=\"fdoc\" ContentType=\"application/vnd.ms-package.xps-fixeddocument+xml\"/>"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"ttf\" ContentType=\"application/vnd.ms-opentype\"/>"
    "</Types>";

// Viewers find the document through the package's start part and each page's font through the
// page's relationships.
constexpr std::string_view PACKAGE_RELATIONSHIPS =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"R0\" Type=\"http://schemas.microsoft.com/xps/2005/06/fixedrepresentation\" "
    "Target=\"/FixedDocumentSequence.fdseq\"/>"
    "</Relationships>";

constexpr std::string_view PAGE_RELATIONSHIPS =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
    "Target=\"/Resources/Fonts/Arial.ttf\"/>"
    "</Relationships>";

constexpr std::string_view DOCUMENT_SEQUENCE =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FixedDocumentSequence xmlns=\"http://schemas.microsoft.com/xps/2005/06\">"
    "<DocumentReference Source=\"Documents/1/FixedDocument.fdoc\"/>"
    "</FixedDocumentSequence>";

constexpr std::string_view DOCUMENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";

constexpr std::string_view PAGE_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<FixedPage Width=\"816\" Height=\"1056\" xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\">"
    "<Canvas RenderTransform=\"1, 0, 0, 1, 96, 96\">";
constexpr std::string_view PAGE_TAIL = "</Canvas></FixedPage>";

// A glyph run's text; one that starts with "{" takes the "{}" escape, or readers would take
// what follows for a cluster map. A run must hold a glyph: an empty line is one space.
void append_unicode_string(std::string& out, std::string_view text) {
  if (text.empty()) text = " ";
  if (text.starts_with('{')) out.append("{}");
  append_xml_text(out, text);
}

void append_glyphs(std::string& out, std::string_view fill, int size, std::int64_t x, std::int64_t y,
                   std::string_view text) {
  out.append("<Glyphs Fill=\"");
  out.append(fill);
  out.append("\" FontUri=\"/Resources/Fonts/Arial.ttf\" FontRenderingEmSize=\"");
  append_integer(out, size);
  out.append("\" OriginX=\"");
  append_integer(out, x);
  out.append("\" OriginY=\"");
  append_integer(out, y);
  out.append("\" UnicodeString=\"");
  append_unicode_string(out, text);
  out.append("\" />");
}

struct Scratch {
  FieldScratch fields;
  std::string label, line;
};

// Appends the record's block at `y` and gives the `y` of the next one.
std::int64_t append_record_block(std::string& out, const ChatRecord& record, std::int64_t y, Scratch& scratch) {
  scratch.fields.clear();
  bool own = !is_received(record);
  std::string_view text = message_text(record, scratch.fields);
  auto lines = static_cast<std::int64_t>(count_wrapped_lines(text, XPS_WRAP_WIDTH));
  std::int64_t h = LINE_HEIGHT * lines + BOX_PADDING;
  std::int64_t x = own ? OWN_BOX_LEFT : OTHER_BOX_LEFT, tx = x + TEXT_INSET;
  out.append("<Path Fill=\"");
  out.append(own ? "#E0F2FE" : "#FFFFFF");
  out.append("\" Data=\"M ");
  append_integer(out, x);
  out.push_back(',');
  append_integer(out, y);
  out.append(" h 280 v ");
  append_integer(out, h);
  out.append(" h -280 Z\" />");
  scratch.label.assign(sender_name(record, scratch.fields));
  scratch.label.append(" (ID: ").append(sender_id(record, scratch.fields)).append(")");
  append_glyphs(out, "#1C1E21", 10, tx, y + HEADER_BASELINE, scratch.label);
  bool online = sender_status(record, scratch.fields) == "online";
  append_glyphs(out, "#65676B", 8, tx + STATUS_OFFSET, y + HEADER_BASELINE, online ? "[ONLINE]" : "[OFFLINE]");
  std::int64_t baseline = y + FIRST_LINE_BASELINE;
  for_each_wrapped_line(text, XPS_WRAP_WIDTH, scratch.line, [&](std::string_view line) {
    append_glyphs(out, "#050505", 11, tx, baseline, line);
    baseline += LINE_HEIGHT;
  });
  return y + h + BOX_GAP;
}

void build_page(const RecordList& records, std::size_t page, std::string& out, Scratch& scratch) {
  out.append(PAGE_HEAD);
  std::int64_t y = 0;
  std::size_t end = std::min(records.size(), (page + 1) * XPS_RECORDS_PER_PAGE);
  for (std::size_t r = page * XPS_RECORDS_PER_PAGE; r < end; ++r) y = append_record_block(out, records[r], y, scratch);
  out.append(PAGE_TAIL);
}

std::string fixed_document(std::size_t pages) {
  std::string text(DOCUMENT_HEAD);
  for (std::size_t n = 1; n <= pages; ++n)
    fmt::format_to(std::back_inserter(text), "<PageContent Source=\"Pages/{}.fpage\"/>", n);
  return text + "</FixedDocument>";
}

}  // namespace

std::size_t xps_page_count(std::size_t records) {
  return records == 0 ? 1 : (records + XPS_RECORDS_PER_PAGE - 1) / XPS_RECORDS_PER_PAGE;
}

std::string build_xps_page(const RecordList& records, std::size_t page) {
  std::string out;
  Scratch scratch;
  build_page(records, page, out, scratch);
  return out;
}

std::expected<void, std::string> write_xps(const RecordList& records, const WriterArgs&, Output& out) {
  const std::size_t pages = xps_page_count(records.size());
  // Each page, then its relationships.
  auto build = [&](std::size_t index, std::string& name, std::string& content) {
    std::size_t page = index / 2;
    if (index % 2 == 1) {
      name = fmt::format("Documents/1/Pages/_rels/{}.fpage.rels", page + 1);
      content.assign(PAGE_RELATIONSHIPS);
      return;
    }
    name = fmt::format("Documents/1/Pages/{}.fpage", page + 1);
    thread_local Scratch scratch;
    build_page(records, page, content, scratch);
  };
  constexpr EntryMethod deflated = EntryMethod::Deflated;
  return write_package_entries(
      out.package(),
      {fixed_entry("[Content_Types].xml", deflated, std::string(CONTENT_TYPES)),
       fixed_entry("_rels/.rels", deflated, std::string(PACKAGE_RELATIONSHIPS)),
       fixed_entry("FixedDocumentSequence.fdseq", deflated, std::string(DOCUMENT_SEQUENCE)),
       fixed_entry("Documents/1/FixedDocument.fdoc", deflated, fixed_document(pages)),
       fixed_entry(std::string(FONT_PART), deflated, std::string(xps_font_bytes())), built_entries(2 * pages, build)});
}

}  // namespace parlevo
