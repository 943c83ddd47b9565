#include "writers/documents/typeset.hpp"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pango.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "engine/failures.hpp"
#include "engine/workers.hpp"
#include "writers/documents/icon.hpp"
#include "writers/documents/typeset_draw.hpp"
#include "writers/documents/typeset_markup.hpp"
#include "writers/documents/typeset_shape.hpp"

namespace parlevo {

namespace {

// ---- layout values, in points (1 cm = 72 / 2.54 pt)
constexpr double CM = 72.0 / 2.54;
constexpr double PAGE_WIDTH = 21.0 * CM, PAGE_HEIGHT = 29.7 * CM;  // A4
constexpr double MARGIN_TOP = 2 * CM, MARGIN_BOTTOM = 2 * CM, MARGIN_SIDE = 1 * CM;
constexpr double TEXT_WIDTH = PAGE_WIDTH - 2 * MARGIN_SIDE;
constexpr double BODY_TOP = MARGIN_TOP, BODY_BOTTOM = PAGE_HEIGHT - MARGIN_BOTTOM;
constexpr double HEADER_ASCENT = 0.2;  // of the top margin
constexpr double HEADER_SIZE = 8, HEADER_GAP = 0.5 * HEADER_SIZE, HEADER_RULE_SPACE = 0.3 * HEADER_SIZE;
constexpr double LOGO_HEIGHT = 1.3 * HEADER_SIZE;
constexpr double RULE_WIDTH = 0.5;
constexpr double BODY_SIZE = TYPESET_BODY_SIZE, SMALL_SIZE = 8;
constexpr double BUBBLE_WIDTH = 0.8 * TEXT_WIDTH, BUBBLE_BORDER = 1, BUBBLE_RADIUS = 4, BUBBLE_PADDING = 7;
constexpr double INNER_WIDTH = BUBBLE_WIDTH - 2 * BUBBLE_PADDING;
constexpr double ROW_GAP = 0.5 * BODY_SIZE, HEAD_TEXT_GAP = 0.3 * BODY_SIZE, BUBBLE_GAP = 1.2 * BODY_SIZE;
constexpr double STATUS_RADIUS = 3, STATUS_RAISE = 0.2 * 2 * STATUS_RADIUS;
// Time texts are records' own values: a long one wraps in at most half the row.
constexpr double TIME_MAX_WIDTH = INNER_WIDTH / 2;
// A bubble starts on a page only with its first row and this many lines of its text.
constexpr int LINES_KEPT_WITH_HEAD = 2;

constexpr Rgb HEADER_COLOUR{0x65, 0x67, 0x6B}, RULE_COLOUR{0xDD, 0xDD, 0xDD}, BORDER_COLOUR{0xDD, 0xDD, 0xDD};
constexpr Rgb ID_COLOUR{0x66, 0x66, 0x66}, TIME_COLOUR{0x88, 0x88, 0x88}, TEXT_COLOUR{0, 0, 0};

// Texts are laid out in pieces of at most this many bytes, cut at line ends where they can be,
// so that one enormous message is shaped in parallel and never held laid out whole.
constexpr std::size_t CHUNK_BYTES = 4096;
// Shaped in one parallel round before the round is drawn.
// Glyph runs take about 30 bytes a byte of text, so two rounds in flight hold some 16 MB.
constexpr std::size_t BATCH_BYTES = std::size_t{256} << 10;
constexpr std::size_t BATCH_ITEMS = 2048;

std::string compile_error(std::string_view what) { return std::string(TYPESET_ERROR_PREFIX) + std::string(what); }

// ---- shaping, on every worker with a shaper of its own

// Every text is set in the body font at one of these sizes.
Shaper new_shaper() {
  return Shaper(TYPESET_FONT_FAMILY, TYPESET_LANGUAGE, BODY_SIZE, {HEADER_SIZE, SMALL_SIZE, BODY_SIZE});
}

// `shape` lays its layouts out and tells whether they are sound; when not, it runs again on a
// restarted shaper. A measure spoiled again and again (by Pango work elsewhere in the process at
// the same moments) is let be after a few tries.
constexpr int SHAPING_TRIES = 3;
template <class Shape>
void shape_soundly(Shaper& shaper, Shape shape) {
  for (int tried = 1; !shape() && tried < SHAPING_TRIES; ++tried) shaper.restart();
}

PangoAttribute* ranged(PangoAttribute* attribute, std::size_t begin, std::size_t end) {
  attribute->start_index = unsigned(begin);
  attribute->end_index = unsigned(end);
  return attribute;
}

PangoAttribute* foreground(Rgb colour) {
  return pango_attr_foreground_new(guint16(colour.r * 257), guint16(colour.g * 257), guint16(colour.b * 257));
}

// One line of a laid-out text: its glyphs, where it starts and its height.
struct TextLine {
  LineGlyphs glyphs;
  double x, height, baseline;  // baseline: from the line's top
};

std::vector<TextLine> lines_of(PangoLayout* layout) {
  std::vector<TextLine> lines;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    double top = double(logical.y) / PANGO_SCALE;
    lines.push_back({glyphs_of_line(pango_layout_iter_get_line_readonly(iter)), double(logical.x) / PANGO_SCALE,
                     double(logical.height) / PANGO_SCALE,
                     double(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE - top});
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return lines;
}

double layout_height(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return double(logical.height) / PANGO_SCALE;
}

double layout_width(PangoLayout* layout) {
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  return double(logical.width) / PANGO_SCALE;
}

double first_baseline(PangoLayout* layout) { return double(pango_layout_get_baseline(layout)) / PANGO_SCALE; }

// Where HarfBuzz could not shape a text (its memory ran out), Pango only warns and gives every
// character the unknown glyph, which would show as boxes in a file answered as complete. An
// unknown glyph for a character its font has tells such a failure from a character no font has.
bool shaped_fully(PangoLayout* layout) {
  bool full = true;
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoLayoutRun* run = pango_layout_iter_get_run_readonly(iter);
    if (!run || !run->item->analysis.font) continue;
    for (int i = 0; full && i < run->glyphs->num_glyphs; ++i) {
      PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
      full = !(glyph & PANGO_GLYPH_UNKNOWN_FLAG) ||
             !pango_font_has_char(run->item->analysis.font, gunichar(glyph & ~PANGO_GLYPH_UNKNOWN_FLAG));
    }
  } while (full && pango_layout_iter_next_run(iter));
  pango_layout_iter_free(iter);
  return full;
}

// A line of a block placed relative to the block's top left corner.
struct PlacedLine {
  LineGlyphs glyphs;
  double x, baseline;
  Rgb colour;
};

void place_layout(std::vector<PlacedLine>& out, PangoLayout* layout, double x, double y, Rgb colour) {
  for (TextLine& line : lines_of(layout)) {
    out.push_back({std::move(line.glyphs), x + line.x, y + line.baseline, colour});
    y += line.height;
  }
}

// The first row of a bubble: sender and identifier in one left-to-right paragraph, the time at
// the right, the status circle before it.
struct ShapedHead {
  std::vector<PlacedLine> lines;
  double baseline = 0, height = 0, circle_x = 0;
  bool shaped_fully = true;
};

// The sender in bold, the gap and the identifier in small grey, as byte ranges of the text.
void style_names(PangoLayout* names, std::size_t sender_end) {
  std::size_t id_begin = sender_end + 1, end = std::strlen(pango_layout_get_text(names));
  PangoAttrList* attributes = pango_attr_list_copy(pango_layout_get_attributes(names));
  pango_attr_list_insert(attributes, ranged(pango_attr_weight_new(PANGO_WEIGHT_BOLD), 0, sender_end));
  PangoRectangle gap{0, 0, int(ROW_GAP * PANGO_SCALE), 0};
  pango_attr_list_insert(attributes, ranged(pango_attr_shape_new(&gap, &gap), sender_end, id_begin));
  pango_attr_list_insert(attributes, ranged(pango_attr_size_new(int(SMALL_SIZE * PANGO_SCALE)), id_begin, end));
  pango_attr_list_insert(attributes, ranged(foreground(ID_COLOUR), id_begin, end));
  pango_layout_set_attributes(names, attributes);
  pango_attr_list_unref(attributes);
}

bool shape_head(Shaper& shaper, const Bubble& bubble, ShapedHead& head) {
  head = ShapedHead{};
  LayoutPtr time = shaper.layout(bubble.time, SMALL_SIZE, TIME_MAX_WIDTH);
  pango_layout_set_alignment(time.get(), PANGO_ALIGN_RIGHT);
  // The separator is a space, so copied text reads "Name ID: x"; the shape sets its width.
  // Attribute ranges are byte offsets: they are taken from the text as Pango gets it.
  std::string sender = valid_text(bubble.sender);
  LayoutPtr names = shaper.layout(sender + " ID: " + valid_text(bubble.id), BODY_SIZE, -1, false);
  style_names(names.get(), sender.size());
  // A sender name pages long is cut to what one page holds.
  pango_layout_set_height(names.get(), int((BODY_BOTTOM - BODY_TOP - 80) * PANGO_SCALE));
  pango_layout_set_ellipsize(names.get(), PANGO_ELLIPSIZE_END);
  shaper.settle({time.get(), names.get()});
  double time_width = bubble.time.empty() ? 0 : layout_width(time.get());
  double names_width = INNER_WIDTH - time_width - 2 * ROW_GAP - 2 * STATUS_RADIUS - ROW_GAP;
  pango_layout_set_width(names.get(), int(names_width * PANGO_SCALE));

  double names_baseline = first_baseline(names.get()), time_baseline = first_baseline(time.get());
  head.baseline = std::max(names_baseline, time_baseline);
  double names_top = head.baseline - names_baseline, time_top = head.baseline - time_baseline;
  place_layout(head.lines, names.get(), 0, names_top, TEXT_COLOUR);
  if (!bubble.time.empty()) place_layout(head.lines, time.get(), INNER_WIDTH - TIME_MAX_WIDTH, time_top, TIME_COLOUR);
  head.circle_x = INNER_WIDTH - (bubble.time.empty() ? 0 : time_width + ROW_GAP) - STATUS_RADIUS;
  head.height = std::max(
      {names_top + layout_height(names.get()), time_top + layout_height(time.get()), head.baseline + STATUS_RAISE});
  head.shaped_fully = shaped_fully(time.get()) && shaped_fully(names.get());
  return shaper.sound({time.get(), names.get()});
}

// ---- the work of one round: heads and pieces of texts, shaped in parallel, drawn in order

struct Item {
  std::shared_ptr<const Bubble> bubble;
  std::size_t begin = 0, end = 0;  // of the bubble's text
  bool is_head = false;
  bool is_last = false;  // the bubble's last piece of text
  ShapedHead head;
  std::vector<TextLine> lines;
  bool shaped_fully = true;  // of a piece of text
};

// Where the piece of text from `begin` ends: at the last line end within CHUNK_BYTES, else
// after the last space, else at a character boundary.
std::size_t chunk_end(std::string_view text, std::size_t begin) {
  if (text.size() - begin <= CHUNK_BYTES) return text.size();
  std::string_view window = text.substr(begin, CHUNK_BYTES);
  std::size_t cut = window.rfind('\n');
  if (cut != std::string_view::npos && cut > 0) return begin + cut;
  cut = window.rfind(' ');
  if (cut != std::string_view::npos && cut > 0) return begin + cut + 1;
  std::size_t end = begin + CHUNK_BYTES;
  while (end > begin + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// The next piece starts after the line end a piece was cut at.
std::size_t next_chunk_begin(std::string_view text, std::size_t end) {
  return end < text.size() && text[end] == '\n' ? end + 1 : end;
}

bool shape_piece(Shaper& shaper, Item& item) {
  std::string_view text = std::string_view(item.bubble->text).substr(item.begin, item.end - item.begin);
  LayoutPtr layout = shaper.layout(text, BODY_SIZE, INNER_WIDTH);
  shaper.settle({layout.get()});
  item.lines = lines_of(layout.get());
  item.shaped_fully = shaped_fully(layout.get());
  return shaper.sound({layout.get()});
}

void shape_item(Shaper& shaper, Item& item) {
  shape_soundly(shaper,
                [&] { return item.is_head ? shape_head(shaper, *item.bubble, item.head) : shape_piece(shaper, item); });
}

// ---- drawing

void rounded_rectangle(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -G_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, G_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, x + r, y + r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
}

// Where cairo writes the file. What a write throws (memory running out) is kept: it cannot pass
// through cairo, nor through the destructor that finishes the surface.
struct SinkWriter {
  TextSink* out = nullptr;
  std::exception_ptr failure;
};

cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
  auto& writer = *static_cast<SinkWriter*>(closure);
  if (writer.failure) return CAIRO_STATUS_WRITE_ERROR;
  return keep_failure(writer.failure, CAIRO_STATUS_WRITE_ERROR, [&] {
    writer.out->text().append(reinterpret_cast<const char*>(data), length);
    writer.out->commit();
    return CAIRO_STATUS_SUCCESS;
  });
}

// Decoded in memory; undecodable bytes are a compilation error.
std::expected<cairo_surface_t*, std::string> load_image(std::string_view bytes, std::string_view path) {
  auto pixbuf = decode_icon_pixbuf(bytes);
  if (!pixbuf) return std::unexpected("failed to decode image \"" + std::string(path) + "\": " + pixbuf.error());
  cairo_surface_t* surface = pixbuf_to_surface(*pixbuf);
  g_object_unref(*pixbuf);
  if (!surface) return std::unexpected("failed to decode image \"" + std::string(path) + "\"");
  return surface;
}

// The part of a bubble on one page: its box is drawn once its height is known, then what it holds.
struct Fragment {
  std::shared_ptr<const Bubble> bubble;
  double top = 0, cursor = 0;
  bool has_content = false;
  std::optional<ShapedHead> head;
  std::vector<std::pair<TextLine, double>> lines;  // with the top of each on the page
};

class PdfPages {
 public:
  // Takes the logo (null for none).
  PdfPages(TextSink& out, PageHead head, cairo_surface_t* logo)
      : head_(std::move(head)), logo_(logo), sink_{&out, nullptr} {
    surface_ = cairo_pdf_surface_create_for_stream(write_to_sink, &sink_, PAGE_WIDTH, PAGE_HEIGHT);
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_TITLE, head_.title.c_str());
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_AUTHOR, head_.author.c_str());
    // An empty date leaves the creation date out, so the same export gives the same file.
    cairo_pdf_surface_set_metadata(surface_, CAIRO_PDF_METADATA_CREATE_DATE, "");
    cr_ = cairo_create(surface_);
    place_header();
  }
  PdfPages(const PdfPages&) = delete;
  PdfPages& operator=(const PdfPages&) = delete;
  ~PdfPages() {
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
    if (logo_) cairo_surface_destroy(logo_);
  }

  // `first_lines`: the lines of the first piece of its text, which decide where it starts.
  void start_bubble(std::shared_ptr<const Bubble> bubble, ShapedHead&& head, const std::vector<TextLine>& first_lines,
                    bool text_ends_there) {
    ensure_page();
    double need = BUBBLE_PADDING + head.height + HEAD_TEXT_GAP;
    std::size_t kept = std::min<std::size_t>(LINES_KEPT_WITH_HEAD, first_lines.size());
    for (std::size_t i = 0; i < kept; ++i) need += first_lines[i].height;
    if (text_ends_there && kept == first_lines.size()) need += BUBBLE_PADDING;
    if (y_ + need > BODY_BOTTOM && !page_fresh_) new_page();
    open_fragment(std::move(bubble));
    fragment_.cursor += head.height + HEAD_TEXT_GAP;
    fragment_.head = std::move(head);
  }

  void add_line(TextLine&& line) {
    if (fragment_.cursor + line.height + BUBBLE_PADDING > BODY_BOTTOM && fragment_.has_content) {
      auto bubble = fragment_.bubble;
      close_fragment();
      new_page();
      open_fragment(std::move(bubble));
    }
    double top = fragment_.cursor;
    fragment_.cursor += line.height;
    fragment_.lines.emplace_back(std::move(line), top);
    fragment_.has_content = true;
  }

  void end_bubble() {
    close_fragment();
    y_ += BUBBLE_GAP;
  }

  std::expected<void, std::string> finish() {
    ensure_page();
    painter_.finish_page(cr_);
    cairo_show_page(cr_);
    cairo_surface_finish(surface_);
    cairo_status_t status = cairo_surface_status(surface_);
    if (status != CAIRO_STATUS_SUCCESS) return std::unexpected(error_text(status));
    return {};
  }

  cairo_status_t status() const { return cairo_status(cr_); }
  std::string error_text(cairo_status_t status) const {
    if (sink_.failure) return failure_text(sink_.failure);
    if (status == CAIRO_STATUS_NO_MEMORY) return std::string(OUT_OF_MEMORY_TEXT);
    return compile_error(cairo_status_to_string(status));
  }

 private:
  void ensure_page() {
    if (!page_started_) start_page();
  }

  void new_page() {
    painter_.finish_page(cr_);
    cairo_show_page(cr_);
    start_page();
  }

  void start_page() {
    page_started_ = true;
    page_fresh_ = true;
    y_ = BODY_TOP;
    draw_header();
  }

  void open_fragment(std::shared_ptr<const Bubble> bubble) {
    fragment_ = Fragment{};
    fragment_.bubble = std::move(bubble);
    fragment_.top = y_;
    fragment_.cursor = y_ + BUBBLE_PADDING;
  }

  void close_fragment() {
    if (!fragment_.bubble) return;
    const Bubble& bubble = *fragment_.bubble;
    double x = bubble.right ? MARGIN_SIDE + TEXT_WIDTH - BUBBLE_WIDTH : MARGIN_SIDE;
    double bottom = fragment_.cursor + BUBBLE_PADDING;
    rounded_rectangle(cr_, x, fragment_.top, BUBBLE_WIDTH, bottom - fragment_.top, BUBBLE_RADIUS);
    set_colour(cr_, bubble.fill);
    cairo_fill_preserve(cr_);
    set_colour(cr_, BORDER_COLOUR);
    cairo_set_line_width(cr_, BUBBLE_BORDER);
    cairo_stroke(cr_);
    double inner_x = x + BUBBLE_PADDING;
    if (fragment_.head) draw_head(*fragment_.head, bubble, inner_x, fragment_.top + BUBBLE_PADDING);
    for (const auto& [line, top] : fragment_.lines)
      painter_.add(cr_, line.glyphs, inner_x + line.x, top + line.baseline, TEXT_COLOUR);
    painter_.flush(cr_);
    fragment_ = Fragment{};
    y_ = bottom;
    page_fresh_ = false;
  }

  void draw_head(const ShapedHead& head, const Bubble& bubble, double x, double y) {
    for (const PlacedLine& line : head.lines)
      painter_.add(cr_, line.glyphs, x + line.x, y + line.baseline, line.colour);
    set_colour(cr_, bubble.status);
    cairo_new_path(cr_);
    cairo_arc(cr_, x + head.circle_x, y + head.baseline - STATUS_RAISE - STATUS_RADIUS, STATUS_RADIUS, 0, 2 * G_PI);
    cairo_fill(cr_);
  }

  // The page head is the same on every page: laid out once.
  void place_header() {
    Shaper shaper = new_shaper();
    shape_soundly(shaper, [&] { return shape_header(shaper); });
  }

  bool shape_header(Shaper& shaper) {
    header_.clear();
    LayoutPtr title = shaper.layout(head_.title, HEADER_SIZE, -1);
    LayoutPtr generated = shaper.layout("Generated: " + head_.generated, HEADER_SIZE, -1);
    shaper.settle({title.get(), generated.get()});
    double bottom = MARGIN_TOP * (1 - HEADER_ASCENT);
    double text_height = std::max(layout_height(title.get()), layout_height(generated.get()));
    header_row_height_ = std::max(text_height, logo_height());
    header_row_top_ = bottom - RULE_WIDTH - HEADER_RULE_SPACE - header_row_height_;
    auto centred = [&](PangoLayout* layout) {
      return header_row_top_ + (header_row_height_ - layout_height(layout)) / 2;
    };
    place_layout(header_, title.get(), MARGIN_SIDE, centred(title.get()), HEADER_COLOUR);
    generated_x_ = MARGIN_SIDE + TEXT_WIDTH - layout_width(generated.get());
    place_layout(header_, generated.get(), generated_x_, centred(generated.get()), HEADER_COLOUR);
    return shaper.sound({title.get(), generated.get()});
  }

  double logo_height() const { return logo_ ? LOGO_HEIGHT : 0.0; }

  void draw_header() {
    for (const PlacedLine& line : header_) painter_.add(cr_, line.glyphs, line.x, line.baseline, line.colour);
    painter_.flush(cr_);
    if (logo_) draw_logo(generated_x_ - HEADER_GAP, header_row_top_ + (header_row_height_ - LOGO_HEIGHT) / 2);
    double rule_y = MARGIN_TOP * (1 - HEADER_ASCENT) - RULE_WIDTH / 2;
    set_colour(cr_, RULE_COLOUR);
    cairo_set_line_width(cr_, RULE_WIDTH);
    cairo_move_to(cr_, MARGIN_SIDE, rule_y);
    cairo_line_to(cr_, MARGIN_SIDE + TEXT_WIDTH, rule_y);
    cairo_stroke(cr_);
  }

  // Right edge at `right`, 1.3 em high, aspect ratio kept.
  void draw_logo(double right, double top) {
    double w = cairo_image_surface_get_width(logo_), h = cairo_image_surface_get_height(logo_);
    if (w <= 0 || h <= 0) return;
    double scale = LOGO_HEIGHT / h;
    cairo_save(cr_);
    cairo_translate(cr_, right - w * scale, top);
    cairo_scale(cr_, scale, scale);
    cairo_set_source_surface(cr_, logo_, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
  }

  PageHead head_;
  cairo_surface_t* logo_ = nullptr;
  SinkWriter sink_;
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  GlyphPainter painter_;
  std::vector<PlacedLine> header_;
  double header_row_top_ = 0, header_row_height_ = 0, generated_x_ = 0;
  double y_ = BODY_TOP;
  bool page_started_ = false, page_fresh_ = true;
  Fragment fragment_;
};

// Reads blocks from the main source, then from `blocks`, into rounds of items.
class BlockReader {
 public:
  BlockReader(std::string_view main_source, std::size_t after_head, std::size_t count, const TypesetBlocks& blocks)
      : source_(main_source), at_(after_head), count_(count), blocks_(blocks) {}

  // Fills `items` with the next round; false at the end.
  std::expected<bool, std::string> next_round(std::vector<Item>& items) {
    items.clear();
    std::size_t bytes = 0;
    while (bytes < BATCH_BYTES && items.size() < BATCH_ITEMS) {
      if (!current_) {
        auto bubble = next_bubble();
        if (!bubble) return std::unexpected(bubble.error());
        if (!*bubble) break;
        current_ = std::move(*bubble);
        text_at_ = 0;
        Item head;
        head.bubble = current_;
        head.is_head = true;
        items.push_back(std::move(head));
      }
      // A head always has the first piece of its text in the same round.
      std::size_t end = chunk_end(current_->text, text_at_);
      Item piece;
      piece.bubble = current_;
      piece.begin = text_at_;
      piece.end = end;
      text_at_ = next_chunk_begin(current_->text, end);
      piece.is_last = text_at_ >= current_->text.size();
      bytes += end - piece.begin + current_->sender.size() + 64;
      items.push_back(std::move(piece));
      if (items.back().is_last) current_.reset();
    }
    return !items.empty();
  }

 private:
  std::expected<std::shared_ptr<const Bubble>, std::string> next_bubble() {
    std::optional<Block> block;
    while (!block) {
      if (at_ < source_.size()) {
        auto read = read_block(source_, at_);
        if (!read) return std::unexpected(read.error());
        block = std::move(*read);
        continue;
      }
      if (next_ == count_) return nullptr;
      markup_.clear();
      blocks_(next_++, markup_);
      std::size_t at = 0;
      auto read = read_block(markup_, at);
      if (!read) return std::unexpected(read.error());
      block = std::move(*read);
    }
    auto bubble = bubble_of(*block);
    if (!bubble) return std::unexpected(bubble.error());
    return std::make_shared<const Bubble>(std::move(*bubble));
  }

  std::string_view source_;
  std::size_t at_, count_, next_ = 0;
  const TypesetBlocks& blocks_;
  std::string markup_;
  std::shared_ptr<const Bubble> current_;
  std::size_t text_at_ = 0;
};

void draw_round(PdfPages& pages, std::vector<Item>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    Item& item = items[i];
    if (item.is_head) {
      const Item& first = items[i + 1];
      pages.start_bubble(item.bubble, std::move(item.head), first.lines, first.is_last);
      continue;
    }
    for (TextLine& line : item.lines) pages.add_line(std::move(line));
    if (item.is_last) pages.end_bubble();
  }
}

// A shaper for each slot of the shaping arena, made when the slot first shapes. A shaper per
// thread would make one on every thread that ever joins the arena (the rounds are read on any
// worker), each with font maps of its own and the font files they map: far more than the
// address space counted for the workers.
class SlotShapers {
 public:
  explicit SlotShapers(std::size_t slots) : shapers_(slots) {}
  Shaper& local() {
    auto& shaper = shapers_.at(static_cast<std::size_t>(tbb::this_task_arena::current_thread_index()));
    if (!shaper) shaper.reset(new Shaper(new_shaper()));
    return *shaper;
  }

 private:
  std::vector<std::unique_ptr<Shaper>> shapers_;
};

// Pango and Cairo end the process when an allocation fails (GLib aborts, Cairo asserts), and what
// they hold grows with the document (the fonts it meets, the workers' heaps). So each round, and
// the finish that writes the fonts, starts only once this much could be taken: more than a round
// ever takes, so that running short is answered here and never inside them.
constexpr std::size_t ROUND_ADDRESS_SPACE = std::size_t{128} << 20;

// Taken and given back at once: the mapping is never touched, so it costs no memory.
bool room_for_a_round() {
  void* probe = ::operator new(ROUND_ADDRESS_SPACE, std::nothrow);
  ::operator delete(probe);
  return probe != nullptr;
}

// The address space typesetting takes with one shaping worker, and each further worker (its font
// maps and the font files they map), measured with the fonts of a full installation.
constexpr std::size_t TYPESET_ADDRESS_SPACE = std::size_t{448} << 20, SHAPER_ADDRESS_SPACE = std::size_t{320} << 20;

// Under an address-space limit only as many workers shape as fit, and none fitting is running out
// of memory: found before the font libraries can fail, as they end the process then.
std::expected<std::size_t, std::string> shaping_workers() {
  if (!room_for_a_round()) return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
  auto workers = static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  auto left = address_space_left();
  if (!left) return workers;
  if (*left < TYPESET_ADDRESS_SPACE) return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
  return std::clamp<std::size_t>((*left - TYPESET_ADDRESS_SPACE) / SHAPER_ADDRESS_SPACE + 1, 1, workers);
}

}  // namespace

TypesetWorld build_typeset_world(std::string markup, VirtualFiles files) {
  return TypesetWorld{std::move(markup), std::move(files)};
}

std::expected<std::string_view, std::string> world_file(const TypesetWorld& world, std::string_view path) {
  std::string_view name = path.starts_with('/') ? path.substr(1) : path;
  auto found = world.files.find(name);
  if (found == world.files.end()) return std::unexpected("file not found (searched at " + std::string(name) + ")");
  return std::string_view(found->second);
}

int typeset_unknown_glyphs(std::string_view text) {
  Shaper shaper = new_shaper();
  int unknown = 0;
  shape_soundly(shaper, [&] {
    LayoutPtr layout = shaper.layout(text, BODY_SIZE, INNER_WIDTH);
    shaper.settle({layout.get()});
    unknown = pango_layout_get_unknown_glyphs_count(layout.get());
    return shaper.sound({layout.get()});
  });
  return unknown;
}

std::expected<void, std::string> compile_typeset_pdf(const TypesetWorld& world, std::size_t count,
                                                     const TypesetBlocks& blocks, TextSink& out) {
  auto workers = shaping_workers();
  if (!workers) return std::unexpected(std::move(workers.error()));
  std::size_t at = 0;
  auto first = read_block(world.main_source, at);
  if (!first) return std::unexpected(compile_error(first.error()));
  if (!*first) return std::unexpected(compile_error("the document has no page block"));
  auto head = page_head_of(**first);
  if (!head) return std::unexpected(compile_error(head.error()));
  std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> logo(nullptr, cairo_surface_destroy);
  if (!head->logo.empty()) {
    auto bytes = world_file(world, head->logo);
    if (!bytes) return std::unexpected(compile_error(bytes.error()));
    auto image = load_image(*bytes, head->logo);
    if (!image) return std::unexpected(compile_error(image.error()));
    logo.reset(*image);
  }
  PdfPages pages(out, std::move(*head), logo.release());
  tbb::task_arena shaping_arena(static_cast<int>(*workers));
  SlotShapers shapers(*workers);
  BlockReader reader(world.main_source, at, count, blocks);
  // While one round is drawn (in order, on this thread), the workers read and shape the next.
  auto read_and_shape = [&](std::vector<Item>& items) -> std::expected<bool, std::string> {
    if (!room_for_a_round()) return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
    auto more = reader.next_round(items);
    if (!more) return std::unexpected(compile_error(more.error()));
    if (*more)
      shaping_arena.execute([&] {
        tbb::parallel_for(std::size_t{0}, items.size(), [&](std::size_t i) { shape_item(shapers.local(), items[i]); });
      });
    if (std::any_of(items.begin(), items.end(),
                    [](const Item& item) { return !item.shaped_fully || !item.head.shaped_fully; }))
      return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
    return more;
  };
  std::vector<Item> ready, next;
  auto more = read_and_shape(ready);
  while (more && *more) {
    std::expected<bool, std::string> next_more = false;
    tbb::task_group shaping;
    shaping.run([&] { next_more = read_and_shape(next); });
    draw_round(pages, ready);
    shaping.wait();
    if (pages.status() != CAIRO_STATUS_SUCCESS) return std::unexpected(pages.error_text(pages.status()));
    std::swap(ready, next);
    more = std::move(next_more);
  }
  if (!more) return std::unexpected(std::move(more.error()));
  if (!room_for_a_round()) return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
  return pages.finish();
}

}  // namespace parlevo
