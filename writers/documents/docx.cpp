/*
 * Exports chat records as a WordprocessingML package. write_docx first settles whether there is a
 * usable icon, since the relationships, the media entry and the pictures in the body must agree on
 * it, then queues the fixed parts and a streamed document body. The body is a head, a title block,
 * the records and a tail that closes what the head opened. Records are formatted in pieces, each
 * with its own scratch and its own look back at the preceding record, so the output does not
 * depend on where the list is cut.
 */
#include <stb_image.h>
#include <stb_image_write.h>

#include <climits>
#include <optional>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/keys.hpp"
#include "engine/pieces.hpp"
#include "writers/documents/icon.hpp"
#include "writers/documents/office_package.hpp"
#include "writers/export_constants.hpp"
#include "writers/package.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

// ---- the package's fixed parts

constexpr std::string_view ICON_RELATIONSHIP_ID = "rId2";

// The png extension is declared with or without an icon, so this part does not vary between
// exports.
std::string content_types() {
  return content_types_part({{"png", "image/png"}}, {{"/word/document.xml", "wordprocessingml.document.main+xml"},
                                                     {"/word/styles.xml", "wordprocessingml.styles+xml"}});
}

// The image relationship is listed only when write_docx also packs word/media/icon.png; otherwise
// it would point at a part that is not there. Targets are relative to the word folder.
std::string document_relationships(bool with_icon) {
  std::vector<PartRelationship> relationships{{"rId1", "styles", "styles.xml"}};
  if (with_icon) relationships.push_back({ICON_RELATIONSHIP_ID, "image", "media/icon.png"});
  return relationships_part(relationships);
}

// Arial for the text, as in the PDF output; no spacing after paragraphs, so the spacer
// paragraphs set the rhythm.
constexpr std::string_view STYLES =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:styles xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
    R"(<w:docDefaults><w:rPrDefault><w:rPr>)"
    R"(<w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="Arial" w:cs="Arial"/>)"
    R"(<w:sz w:val="22"/><w:szCs w:val="22"/><w:lang w:val="en-US"/>)"
    R"(</w:rPr></w:rPrDefault>)"
    R"(<w:pPrDefault><w:pPr><w:spacing w:after="0" w:line="240" w:lineRule="auto"/></w:pPr></w:pPrDefault>)"
    R"(</w:docDefaults>)"
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:qFormat/></w:style>)"
    R"(</w:styles>)";

// Leaves w:body open for DOCUMENT_TAIL to close. The wp, a, pic and r prefixes that append_picture
// uses are declared here and nowhere else.
constexpr std::string_view DOCUMENT_HEAD =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture"><w:body>)";
// A4 with margins of 2 cm.
constexpr std::string_view DOCUMENT_TAIL =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="709" w:footer="709" w:gutter="0"/>)"
    R"(</w:sectPr></w:body></w:document>)";

// ---- layout values

constexpr std::size_t TITLE_PICTURE_EMU = 240000;
constexpr std::size_t HEADER_PICTURE_EMU = 100000;
// Indents count twentieths of a point: 420 is 21 pt, about 0.74 cm.
constexpr std::string_view CONTINUED_INDENT = R"(<w:ind w:left="420" w:right="0"/>)";

// An empty color writes no colour element, so the run keeps the document's default. Colours are
// six hex digits without a leading #.
struct RunStyle {
  bool bold = false;
  std::size_t size = 0;  // half-points
  std::string_view color = {};
};

constexpr RunStyle TITLE_STYLE{true, 32};
constexpr RunStyle GENERATED_STYLE{false, 18, "888888"};
constexpr RunStyle SENDER_STYLE{true, 16};
constexpr RunStyle ID_STYLE{false, 14, "666666"};
constexpr RunStyle TIME_STYLE{false, 12, "888888"};
constexpr RunStyle MESSAGE_STYLE{false, 18};
// Half-points again, so the spacer's paragraph mark is 2 pt high.
constexpr std::size_t SPACER_MARK_SIZE = 4;

// ---- icon

void append_to_string(void* context, void* data, int size) {
  // The context must be the std::string whose address icon_png passes. Appending gives the right
  // result whether the encoder delivers its data in one call or in several.
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The icon as PNG when it is a drawable image that stb_image decodes; anything else gives no
// picture at all.
std::optional<std::string> icon_png(const std::optional<std::string>& bytes) {
  // stb_image takes the length as an int, hence the INT_MAX test before the cast below.
  // drawable_icon reads the size from the header, so an oversized picture is turned away before
  // its pixels are allocated.
  if (!bytes || bytes->size() > INT_MAX || !drawable_icon(*bytes)) return std::nullopt;
  int width = 0, height = 0, channels = 0;
  // The final 0 keeps the picture's own channel count. The encoder needs that same count for its
  // row stride: 100 pixels of RGBA make rows of 400 bytes.
  unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes->data()),
                                                static_cast<int>(bytes->size()), &width, &height, &channels, 0);
  if (!pixels) return std::nullopt;
  std::string png;
  int encoded = stbi_write_png_to_func(append_to_string, &png, width, height, channels, pixels, width * channels);
  // Freed before the result is tested, so a failed encoding does not leak the pixels.
  stbi_image_free(pixels);
  if (!encoded) return std::nullopt;
  return png;
}

// ---- runs and paragraphs

void append_run_properties(std::string& out, const RunStyle& style) {
  // The schema fixes the order of these elements: bold, colour, size. szCs repeats the size for
  // complex scripts such as Arabic, which ignore sz.
  out.append("<w:rPr>");
  if (style.bold) out.append("<w:b/>");
  if (!style.color.empty()) {
    out.append("<w:color w:val=\"");
    out.append(style.color);
    out.append("\"/>");
  }
  out.append("<w:sz w:val=\"");
  append_integer(out, style.size);
  out.append("\"/><w:szCs w:val=\"");
  append_integer(out, style.size);
  out.append("\"/></w:rPr>");
}

// Without xml:space="preserve" Word drops spaces at the ends of a text, and the gaps beside the
// pictures consist of nothing else.
void append_text(std::string& out, std::string_view text) {
  out.append("<w:t xml:space=\"preserve\">");
  append_xml_text(out, text);
  out.append("</w:t>");
}

// One run of texts joined, in one style.
void append_run(std::string& out, const RunStyle& style, std::initializer_list<std::string_view> texts) {
  out.append("<w:r>");
  append_run_properties(out, style);
  out.append("<w:t xml:space=\"preserve\">");
  for (std::string_view text : texts) append_xml_text(out, text);
  out.append("</w:t></w:r>");
}

// An inline picture of the icon part. `id` tells the drawing objects of the document apart.
void append_picture(std::string& out, std::size_t id, std::size_t extent) {
  // The size is needed twice, for the room in the line and for the shape itself. One extent serves
  // as width and height, so an icon that is not square is stretched to a square.
  auto append_size = [&] {
    out.append("cx=\"");
    append_integer(out, extent);
    out.append("\" cy=\"");
    append_integer(out, extent);
    out.append("\"");
  };
  out.append("<w:drawing><wp:inline distT=\"0\" distB=\"0\" distL=\"0\" distR=\"0\"><wp:extent ");
  append_size();
  out.append("/><wp:docPr id=\"");
  append_integer(out, id);
  out.append("\" name=\"Icon ");
  append_integer(out, id);
  out.append(
      "\"/><a:graphic><a:graphicData uri=\"http://schemas.openxmlformats.org/drawingml/2006/picture\">"
      "<pic:pic><pic:nvPicPr><pic:cNvPr id=\"0\" name=\"icon.png\"/><pic:cNvPicPr/></pic:nvPicPr>"
      "<pic:blipFill><a:blip r:embed=\"");
  // Each picture refers to the same relationship, so the image is packed once however many records
  // show it. Call this only when the icon is packed.
  out.append(ICON_RELATIONSHIP_ID);
  out.append(
      "\"/><a:stretch><a:fillRect/></a:stretch></pic:blipFill><pic:spPr><a:xfrm><a:off x=\"0\" y=\"0\"/><a:ext ");
  append_size();
  out.append(
      "/></a:xfrm><a:prstGeom prst=\"rect\"><a:avLst/></a:prstGeom></pic:spPr></pic:pic></a:graphicData>"
      "</a:graphic></wp:inline></w:drawing>");
}

constexpr std::string_view EMPTY_PARAGRAPH = "<w:p/>";

// A paragraph without runs takes its height from its paragraph mark, so the size is set on the
// mark. EMPTY_PARAGRAPH sets none and gets a full line at the default 11 pt.
void append_spacer(std::string& out) {
  out.append("<w:p><w:pPr><w:rPr><w:sz w:val=\"");
  append_integer(out, SPACER_MARK_SIZE);
  out.append("\"/><w:szCs w:val=\"");
  append_integer(out, SPACER_MARK_SIZE);
  out.append("\"/></w:rPr></w:pPr></w:p>");
}

// The user's own messages on the right, other parties' on the left; the later records of a
// group indented.
void append_paragraph_start(std::string& out, bool received, bool continued) {
  // Leaves the paragraph open: the caller adds the runs and the closing tag. The schema wants the
  // indent before the alignment.
  out.append("<w:p><w:pPr>");
  if (continued) out.append(CONTINUED_INDENT);
  out.append(received ? "<w:jc w:val=\"left\"/>" : "<w:jc w:val=\"right\"/>");
  out.append("</w:pPr>");
}

// ---- document

void append_title(std::string& out, bool with_icon, std::size_t record_count) {
  out.append("<w:p>");
  append_run(out, TITLE_STYLE, {EXPORT_TITLE});
  if (with_icon) {
    out.append("<w:r>");
    append_text(out, "  ");
    append_picture(out, 1, TITLE_PICTURE_EMU);
    out.append("</w:r>");
  }
  out.append("</w:p><w:p>");
  // Both strings need names because append_run receives views into them.
  std::string generated = local_now_text(REPORT_TIME_PATTERN);
  std::string count = std::to_string(record_count);
  append_run(out, GENERATED_STYLE, {"Generated: ", generated, " | Total Records: ", count});
  out.append("</w:p>");
  out.append(EMPTY_PARAGRAPH);
}

struct RecordContext {
  const RecordList& records;
  bool with_icon;
};

// Writes a header paragraph, a message paragraph and a spacer. The scratch is not cleared here;
// append_records does that once per record, before it reads the sender.
void append_record(std::string& out, const RecordContext& context, std::size_t index, bool continued,
                   FieldScratch& scratch) {
  const ChatRecord& record = context.records[index];
  bool received = is_received(record);
  append_paragraph_start(out, received, continued);
  if (context.with_icon) {
    // The index counts through the whole list, not the piece, so ids stay distinct across pieces:
    // record 0 gets 2, record 41 gets 43.
    out.append("<w:r>");
    // The title's picture is the first drawing object.
    append_picture(out, index + 2, HEADER_PICTURE_EMU);
    append_text(out, " ");
    out.append("</w:r>");
  }
  append_run(out, SENDER_STYLE, {sender_name(record, scratch), " "});
  // Any status that is_online_status does not accept is shown as offline.
  std::string_view status = is_online_status(sender_status(record, scratch)) ? "[ONLINE]" : "[OFFLINE]";
  append_run(out, ID_STYLE, {"ID: ", sender_id(record, scratch), " | ", status, " "});
  append_run(out, TIME_STYLE, {"[", first_field(record, TIMESTAMP_KEYS, scratch), "]"});
  out.append("</w:p>");
  // Takes the same side and indent as the header, so the message lines up beneath it.
  append_paragraph_start(out, received, continued);
  append_run(out, MESSAGE_STYLE, {message_text(record, scratch)});
  out.append("</w:p>");
  append_spacer(out);
}

// A record continues the group of the record before it when their senders are the same,
// byte for byte; a group starts after an empty paragraph.
PieceResult append_records(std::string& out, const RecordContext& context, const PieceRange& range) {
  FieldScratch scratch;
  std::string previous;
  // A piece that starts at record 100 looks up the sender of record 99, so a group cut by the
  // boundary goes on as one. The name is copied into a string because the scratch is cleared for
  // each record.
  if (range.begin > 0) previous = sender_name(context.records[range.begin - 1], scratch);
  return range.each(out, [&](std::size_t r) {
    scratch.clear();
    std::string_view sender = sender_name(context.records[r], scratch);
    // Senders A, A, B give a new group, a continued record and another new group; only the second
    // record is indented.
    bool continued = sender == previous;
    if (!continued) {
      out.append(EMPTY_PARAGRAPH);
      previous = sender;
    }
    append_record(out, context, r, continued, scratch);
  });
}

std::expected<void, std::string> write_document(const RecordList& records, bool with_icon, TextSink& out) {
  out.text().append(DOCUMENT_HEAD);
  append_title(out.text(), with_icon, records.size());
  RecordContext context{records, with_icon};
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    return append_records(piece, context, range);
  });
  // On failure the error goes back to the caller and the tail is left out.
  if (!formatted) return formatted;
  out.text().append(DOCUMENT_TAIL);
  return {};
}

}  // namespace

// An icon above the pixel limit, say 5000 x 4000, fails the export before any entry is written. An
// icon that is no image data URL, or that cannot be decoded, only leaves the pictures out.
std::expected<void, std::string> write_docx(const RecordList& records, const WriterArgs& args, Output& out) {
  auto image = icon_image(args.icon);
  if (!image) return std::unexpected(std::move(image.error()));
  std::optional<std::string> png = icon_png(*image);
  const bool with_icon = png.has_value();
  std::vector<PackageEntry> entries{
      fixed_entry("[Content_Types].xml", EntryMethod::Deflated, content_types()),
      fixed_entry("_rels/.rels", EntryMethod::Deflated, package_relationships("word/document.xml")),
      fixed_entry("word/_rels/document.xml.rels", EntryMethod::Deflated, document_relationships(with_icon)),
      fixed_entry("word/styles.xml", EntryMethod::Deflated, std::string(STYLES))};
  // PNG is compressed already.
  if (png) entries.push_back(fixed_entry("word/media/icon.png", EntryMethod::Stored, std::move(*png)));
  // The lambda holds references to this function's variables, so the entries must be written
  // before it returns.
  entries.push_back(streamed_entry("word/document.xml",
                                   [&](TextSink& document) { return write_document(records, with_icon, document); }));
  return write_package_entries(out.package(), entries);
}

}  // namespace parlevo
