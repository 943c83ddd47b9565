#pragma once
// Drawing for the typesetting adapter. Laid-out lines become glyph runs that name their font by
// its fontconfig pattern, so a line shaped on one thread (with that thread's Pango font map) is
// drawn on another, the only one that uses Cairo.
// Glyphs go out with the text they show (Cairo's clusters), so that the PDF's text reads back
// as written even where shaping joined, split or reordered characters.
// Colour glyphs (emoji) are painted from images made once at the font's bitmap size: Cairo's
// PDF output would rasterise them at 72 dpi.
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pango.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace parlevo {

struct Rgb {
  int r, g, b;  // 0 to 255
};

using PatternPtr = std::shared_ptr<FcPattern>;

// Glyphs of one font; x from the line's origin, y from its baseline, in points. `text` holds
// the characters of each cluster in glyph order (none for colour glyphs, which are pictures).
struct GlyphRun {
  PatternPtr font;
  bool colour_font = false;
  std::optional<Rgb> colour;  // the text's own colour, when it has one
  std::vector<cairo_glyph_t> glyphs;
  std::string text;
  std::vector<cairo_text_cluster_t> clusters;
  std::vector<std::pair<double, double>> missing;  // x and width of characters no font has
};
using LineGlyphs = std::vector<GlyphRun>;

// The runs of a laid-out line.
LineGlyphs glyphs_of_line(PangoLayoutLine* line);

// Draws glyph runs onto one Cairo context, keeping the images of colour glyphs it made.
class GlyphPainter {
 public:
  GlyphPainter() = default;
  GlyphPainter(const GlyphPainter&) = delete;
  GlyphPainter& operator=(const GlyphPainter&) = delete;
  ~GlyphPainter();

  // Adds a line with its origin at (x, baseline), in `colour` where a run has none of its own.
  // Consecutive runs of one font and colour gather into one Cairo call (most lines of a block
  // are one run), in order, so that text extracted from the page keeps its order.
  void add(cairo_t* cr, const LineGlyphs& line, double x, double baseline, Rgb colour);
  void flush(cairo_t* cr);
  // Paints the page's colour glyphs; before each page ends.
  void finish_page(cairo_t* cr);

 private:
  struct Image {
    cairo_surface_t* surface = nullptr;
    double x_bearing = 0, y_bearing = 0;  // at IMAGE_SIZE
  };
  cairo_scaled_font_t* scaled_font_of(const PatternPtr& font);
  struct PlacedImage {
    cairo_surface_t* surface;
    cairo_matrix_t place;  // image space to the page
  };
  const Image& image_of(cairo_scaled_font_t* font, unsigned long glyph);
  void draw_colour_glyphs(cairo_t* cr, const GlyphRun& run, double x, double baseline);

  struct Pending {
    cairo_scaled_font_t* font = nullptr;
    Rgb colour{0, 0, 0};
    std::vector<cairo_glyph_t> glyphs;
    std::string text;
    std::vector<cairo_text_cluster_t> clusters;
    std::vector<std::pair<double, double>> missing;  // x and baseline, width in `widths`
    std::vector<double> widths;
  };
  std::map<std::pair<cairo_font_face_t*, unsigned long>, Image> images_;
  // Cairo's fonts by the patterns of the runs: by address first, then by equal patterns (each
  // worker has patterns of its own), each font made once.
  std::map<FcPattern*, std::pair<PatternPtr, cairo_scaled_font_t*>> fonts_by_address_;
  std::vector<std::pair<PatternPtr, cairo_scaled_font_t*>> fonts_;
  std::vector<PlacedImage> page_images_;
  Pending pending_{};
};

void set_colour(cairo_t* cr, Rgb colour);
// An image surface holding the pixbuf's pixels (Cairo's premultiplied ARGB); null on failure.
cairo_surface_t* pixbuf_to_surface(GdkPixbuf* pixbuf);

}  // namespace parlevo
