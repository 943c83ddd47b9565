#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>

#include "engine/fields.hpp"
#include "writers/documents/xps_glyphs.hpp"
#include "writers/internals.hpp"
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
// The page's height between the canvas offset and a bottom margin as deep; a box ends above it.
constexpr std::int64_t PAGE_BODY_HEIGHT = 1056 - 96 - 96;
// A record taller than a page starts below another only with its head and this many lines.
constexpr std::size_t LINES_KEPT_WITH_HEAD = 2;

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

constexpr std::string_view PAGE_RELATIONSHIPS_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"R1\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
    "Target=\"/Resources/Fonts/Arial.ttf\"/>";
constexpr std::string_view PAGE_RELATIONSHIPS_TAIL = "</Relationships>";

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

std::int64_t box_height(std::size_t lines) { return LINE_HEIGHT * static_cast<std::int64_t>(lines) + BOX_PADDING; }

// How many message lines a box that starts at `y` holds above the page's bottom.
std::size_t lines_fitting(std::int64_t y) {
  std::int64_t room = PAGE_BODY_HEIGHT - BOX_PADDING - y;
  return room < 0 ? 0 : static_cast<std::size_t>(room / LINE_HEIGHT);
}

// Where a page begins: a record, and the first of its lines the page holds.
struct PageStart {
  std::size_t record = 0, line = 0;
};

// The pages of a document and the fonts they draw with, known before any page is written.
struct Layout {
  // What measuring found of the records' messages, so that each is wrapped and its fonts
  // chosen once: where its lines after the first begin, and its characters' fonts (none for a
  // text the base font draws). Record r's are from marks[r] up to marks[r + 1].
  struct Mark {
    std::size_t line_start = 0, font_run = 0;
  };
  std::vector<std::size_t> line_starts;
  std::vector<xps::FontRun> font_runs;
  std::vector<Mark> marks{Mark{}};
  std::span<const std::size_t> starts_of(std::size_t record) const {
    return std::span(line_starts)
        .subspan(marks[record].line_start, marks[record + 1].line_start - marks[record].line_start);
  }
  std::span<const xps::FontRun> font_runs_of(std::size_t record) const {
    return std::span(font_runs).subspan(marks[record].font_run, marks[record + 1].font_run - marks[record].font_run);
  }
  std::vector<PageStart> pages;
  std::vector<std::size_t> font_offsets;  // page p draws with page_fonts[font_offsets[p]..font_offsets[p + 1])
  std::vector<xps::FontId> page_fonts;
  xps::DocumentFonts fonts;
};

// A record's head as it is drawn: sender and identifier.
void make_label(std::string& label, const ChatRecord& record, FieldScratch& fields) {
  label.assign(sender_name(record, fields));
  label.append(" (ID: ").append(sender_id(record, fields)).append(")");
}

// Puts records on pages in order, each where it fits: a record that does not fit below the last
// one goes to the next page; one taller than a page starts where its head and first lines fit
// and goes on at the top of the next pages.
class Paginator {
 public:
  explicit Paginator(std::size_t records) {
    layout_.pages.push_back({});
    layout_.marks.reserve(records + 1);
  }

  void add(std::size_t record, std::size_t lines, const std::vector<xps::FontId>& fonts) {
    if (!starts_here(lines)) new_page({record, 0});
    for (std::size_t first = 0;;) {
      for (xps::FontId font : fonts)
        if (std::find(page_fonts_.begin(), page_fonts_.end(), font) == page_fonts_.end()) page_fonts_.push_back(font);
      std::size_t here = std::min(lines - first, lines_fitting(y_));
      first += here;
      if (first == lines) {
        y_ += box_height(here) + BOX_GAP;
        return;
      }
      new_page({record, first});
    }
  }

  Layout finish() {
    close_page();
    return std::move(layout_);
  }

  // The record's line starts and fonts, kept for drawing; records are added in order.
  void keep_measures(const std::vector<std::size_t>& starts, const std::vector<xps::FontRun>& runs) {
    layout_.line_starts.insert(layout_.line_starts.end(), starts.begin(), starts.end());
    layout_.font_runs.insert(layout_.font_runs.end(), runs.begin(), runs.end());
    layout_.marks.push_back({layout_.line_starts.size(), layout_.font_runs.size()});
  }

 private:
  bool starts_here(std::size_t lines) const {
    if (y_ == 0 || y_ + box_height(lines) <= PAGE_BODY_HEIGHT) return true;
    return box_height(lines) > PAGE_BODY_HEIGHT && lines_fitting(y_) >= std::min(lines, LINES_KEPT_WITH_HEAD);
  }

  void close_page() {
    std::sort(page_fonts_.begin(), page_fonts_.end());
    layout_.font_offsets.push_back(layout_.page_fonts.size());
    layout_.page_fonts.insert(layout_.page_fonts.end(), page_fonts_.begin(), page_fonts_.end());
    page_fonts_.clear();
  }

  void new_page(PageStart start) {
    close_page();
    layout_.pages.push_back(start);
    y_ = 0;
  }

  Layout layout_;
  std::vector<xps::FontId> page_fonts_;
  std::int64_t y_ = 0;
};

// A block of records as measured: the lines of each one's message, where they start, and the
// fallback fonts it draws with.
struct MeasuredBlock {
  std::size_t first = 0, count = 0;
  std::vector<std::size_t> lines;
  std::vector<std::vector<std::size_t>> starts;
  std::vector<std::vector<xps::FontRun>> runs;
  std::vector<std::vector<xps::FontId>> fonts;
};
using UsedCharacters = tbb::enumerable_thread_specific<xps::FontCharacters>;

void measure_block(const RecordList& records, MeasuredBlock& block, UsedCharacters& used) {
  block.lines.resize(block.count);
  block.starts.resize(block.count);
  block.runs.resize(block.count);
  block.fonts.resize(block.count);
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, block.count, 256), [&](const tbb::blocked_range<std::size_t>& range) {
        FieldScratch fields;
        xps::DrawnText drawn;
        std::string label;
        xps::FontCharacters& characters = used.local();
        for (std::size_t i = range.begin(); i < range.end(); ++i) {
          const ChatRecord& record = records[block.first + i];
          std::vector<std::size_t>& starts = block.starts[i];
          fields.clear();
          block.fonts[i].clear();
          starts.clear();
          block.runs[i].clear();
          std::string_view text = message_text(record, fields);
          block.lines[i] =
              for_each_line_start(text, XPS_WRAP_WIDTH, [&](std::size_t start) { starts.push_back(start); });
          xps::note_wrapped_text_fonts(text, block.fonts[i], characters, block.runs[i]);
          make_label(label, record, fields);
          drawn.whole(label);
          xps::note_text_fonts(drawn, block.fonts[i], characters);
        }
      });
}

void add_block(Paginator& paginator, MeasuredBlock& block) {
  for (std::size_t i = 0; i < block.count; ++i) {
    paginator.add(block.first + i, block.lines[i], block.fonts[i]);
    paginator.keep_measures(block.starts[i], block.runs[i]);
  }
  block.count = 0;
}

// Measures the records on all workers a block at a time and pages them in order, each block
// while the next is measured, then chooses the fonts to embed.
Layout lay_out(const RecordList& records) {
  constexpr std::size_t BLOCK = 65536;
  Paginator paginator(records.size());
  UsedCharacters used;
  std::array<MeasuredBlock, 2> blocks;
  for (std::size_t first = 0, b = 0; first < records.size(); first += BLOCK, b ^= 1) {
    blocks[b].first = first;
    blocks[b].count = std::min(BLOCK, records.size() - first);
    tbb::parallel_invoke([&] { measure_block(records, blocks[b], used); },
                         [&] { add_block(paginator, blocks[b ^ 1]); });
  }
  for (MeasuredBlock& block : blocks) add_block(paginator, block);
  Layout layout = paginator.finish();
  layout.font_offsets.push_back(layout.page_fonts.size());
  xps::FontCharacters all;
  used.combine_each([&](const xps::FontCharacters& characters) { all.merge(characters); });
  layout.fonts = xps::DocumentFonts::choose(layout.page_fonts, all);
  return layout;
}

struct Scratch {
  FieldScratch fields;
  std::string label, lines;
  xps::DrawnText message, head;
};

// Appends lines [first, last) of the record's box at `y` (its head too when the box starts with
// its first line) and gives the `y` of the next box.
std::int64_t append_record_block(std::string& out, const RecordList& records, std::size_t r, const Layout& layout,
                                 std::int64_t y, std::size_t first, std::size_t last, Scratch& scratch) {
  const ChatRecord& record = records[r];
  const xps::DocumentFonts& fonts = layout.fonts;
  scratch.fields.clear();
  bool own = !is_received(record);
  std::string_view text = message_text(record, scratch.fields);
  std::int64_t x = own ? OWN_BOX_LEFT : OTHER_BOX_LEFT, tx = x + TEXT_INSET;
  // The lines first: the box is as tall as they are many.
  scratch.lines.clear();
  scratch.message.wrap_at(text, layout.starts_of(r));
  scratch.message.use_fonts(layout.font_runs_of(r));
  last = std::min(last, scratch.message.lines());
  xps::append_text_glyphs(scratch.lines, {"#050505", 11}, tx, y + FIRST_LINE_BASELINE, LINE_HEIGHT, scratch.message,
                          first, last, xps::BaseDirection::FromText, fonts);
  std::int64_t h = box_height(last - first);
  out.append("<Path Fill=\"");
  out.append(own ? "#E0F2FE" : "#FFFFFF");
  out.append("\" Data=\"M ");
  append_integer(out, x);
  out.push_back(',');
  append_integer(out, y);
  out.append(" h 280 v ");
  append_integer(out, h);
  out.append(" h -280 Z\" />");
  if (first == 0) {
    make_label(scratch.label, record, scratch.fields);
    scratch.head.whole(scratch.label);
    xps::append_text_glyphs(out, {"#1C1E21", 10}, tx, y + HEADER_BASELINE, 0, scratch.head, 0, 1,
                            xps::BaseDirection::LeftToRight, fonts);
    bool online = sender_status(record, scratch.fields) == "online";
    scratch.head.whole(online ? "[ONLINE]" : "[OFFLINE]");
    xps::append_text_glyphs(out, {"#65676B", 8}, tx + STATUS_OFFSET, y + HEADER_BASELINE, 0, scratch.head, 0, 1,
                            xps::BaseDirection::LeftToRight, fonts);
  }
  out.append(scratch.lines);
  return y + h + BOX_GAP;
}

void build_page(const RecordList& records, const Layout& layout, std::size_t page, std::string& out, Scratch& scratch) {
  out.append(PAGE_HEAD);
  PageStart start = layout.pages[page];
  PageStart end = page + 1 < layout.pages.size() ? layout.pages[page + 1] : PageStart{records.size(), 0};
  std::int64_t y = 0;
  for (std::size_t r = start.record; r < end.record || (r == end.record && end.line > 0); ++r) {
    std::size_t first = r == start.record ? start.line : 0;
    std::size_t last = r == end.record ? end.line : std::numeric_limits<std::size_t>::max();
    y = append_record_block(out, records, r, layout, y, first, last, scratch);
  }
  out.append(PAGE_TAIL);
}

// The page's fonts: the base font, then the fallback fonts it draws with, in part order.
std::string page_relationships(const Layout& layout, std::size_t page) {
  std::vector<const xps::EmbeddedFont*> fonts;
  for (std::size_t f = layout.font_offsets[page]; f < layout.font_offsets[page + 1]; ++f)
    if (const xps::EmbeddedFont* font = layout.fonts.find(layout.page_fonts[f])) fonts.push_back(font);
  std::sort(fonts.begin(), fonts.end(), [](const auto* a, const auto* b) { return a->slot < b->slot; });
  std::string text(PAGE_RELATIONSHIPS_HEAD);
  int id = 2;
  for (const xps::EmbeddedFont* font : fonts)
    fmt::format_to(std::back_inserter(text),
                   "<Relationship Id=\"R{}\" Type=\"http://schemas.microsoft.com/xps/2005/06/required-resource\" "
                   "Target=\"{}\"/>",
                   id++, font->uri);
  return text.append(PAGE_RELATIONSHIPS_TAIL);
}

std::string fixed_document(std::size_t pages) {
  std::string text(DOCUMENT_HEAD);
  for (std::size_t n = 1; n <= pages; ++n)
    fmt::format_to(std::back_inserter(text), "<PageContent Source=\"Pages/{}.fpage\"/>", n);
  return text + "</FixedDocument>";
}

}  // namespace

std::size_t xps_page_count(const RecordList& records) { return lay_out(records).pages.size(); }

std::string build_xps_page(const RecordList& records, std::size_t page) {
  Layout layout = lay_out(records);
  std::string out;
  Scratch scratch;
  build_page(records, layout, page, out, scratch);
  return out;
}

std::expected<void, std::string> write_xps_capped(const RecordList& records, const WriterArgs&, Output& out,
                                                  std::size_t max_entries) {
  const Layout layout = lay_out(records);
  const std::size_t pages = layout.pages.size();
  if (!layout.fonts.failure().empty()) return std::unexpected(layout.fonts.failure());

  // A page's relationships name the fonts it needs. A document of more pages than a package
  // holds with a relationship part each (no ZIP64) leaves them out: readers find the fonts by
  // the glyph runs' addresses all the same.
  const std::size_t fixed_entries = 5 + layout.fonts.embedded().size();
  const bool page_relationships_fit = fixed_entries + 2 * pages <= max_entries;
  const std::size_t per_page = page_relationships_fit ? 2 : 1;
  auto build = [&](std::size_t index, std::string& name, std::string& content) {
    std::size_t page = index / per_page;
    if (index % per_page == 1) {
      name = fmt::format("Documents/1/Pages/_rels/{}.fpage.rels", page + 1);
      content = page_relationships(layout, page);
      return;
    }
    name = fmt::format("Documents/1/Pages/{}.fpage", page + 1);
    thread_local Scratch scratch;
    build_page(records, layout, page, content, scratch);
  };
  constexpr EntryMethod deflated = EntryMethod::Deflated;
  std::vector<PackageEntry> entries{
      fixed_entry("[Content_Types].xml", deflated, std::string(CONTENT_TYPES)),
      fixed_entry("_rels/.rels", deflated, std::string(PACKAGE_RELATIONSHIPS)),
      fixed_entry("FixedDocumentSequence.fdseq", deflated, std::string(DOCUMENT_SEQUENCE)),
      fixed_entry("Documents/1/FixedDocument.fdoc", deflated, fixed_document(pages)),
      fixed_entry(std::string(FONT_PART), deflated, std::string(xps_font_bytes())),
      built_entries(per_page * pages, build)};
  // The fallback fonts follow the pages, whose glyphs they keep; all are subset at once.
  std::vector<std::expected<std::string, std::string>> subsets;
  for (const xps::EmbeddedFont& font : layout.fonts.embedded())
    entries.push_back(streamed_entry(font.part, [&](TextSink& sink) -> std::expected<void, std::string> {
      if (subsets.empty()) subsets = layout.fonts.subsets();
      auto& bytes = subsets[font.slot];
      if (!bytes) return std::unexpected(bytes.error());
      sink.text().append(*bytes);
      sink.commit();
      bytes->clear();
      bytes->shrink_to_fit();
      return {};
    }));
  return write_package_entries(out.package(), entries);
}

std::expected<void, std::string> write_xps(const RecordList& records, const WriterArgs& args, Output& out) {
  return write_xps_capped(records, args, out, PACKAGE_MAX_ENTRIES);
}

}  // namespace parlevo
