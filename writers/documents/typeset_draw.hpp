#pragma once
// Drawing for the typesetting adapter. Laid-out lines become glyph runs that only Cairo draws,
// so a line shaped on one thread (with that thread's Pango font map) is drawn on another.
// Colour glyphs (emoji) are painted from images made once at the font's bitmap size: Cairo's
// PDF output would rasterise them at 72 dpi.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pango.h>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace parlevo {

struct Rgb {
  int r, g, b;  // 0 to 255
};

using ScaledFontPtr = std::shared_ptr<cairo_scaled_font_t>;

// Glyphs of one font; x from the line's origin, y from its baseline, in points.
struct GlyphRun {
  ScaledFontPtr font;
  bool colour_font = false;
  std::optional<Rgb> colour;  // the text's own colour, when it has one
  std::vector<cairo_glyph_t> glyphs;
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

 private:
  struct Image {
    cairo_surface_t* surface = nullptr;
    double x_bearing = 0, y_bearing = 0;  // at IMAGE_SIZE
  };
  const Image& image_of(cairo_scaled_font_t* font, unsigned long glyph);
  void draw_colour_glyphs(cairo_t* cr, const GlyphRun& run, double x, double baseline);

  struct Pending {
    cairo_scaled_font_t* font = nullptr;
    Rgb colour{0, 0, 0};
    std::vector<cairo_glyph_t> glyphs;
    std::vector<std::pair<double, double>> missing;  // x and baseline, width in `widths`
    std::vector<double> widths;
  };
  std::map<std::pair<cairo_font_face_t*, unsigned long>, Image> images_;
  Pending pending_{};
  ScaledFontPtr pending_font_;  // keeps pending_.font alive until flush()
};

void set_colour(cairo_t* cr, Rgb colour);
// An image surface holding the pixbuf's pixels (Cairo's premultiplied ARGB); null on failure.
cairo_surface_t* pixbuf_to_surface(GdkPixbuf* pixbuf);

}  // namespace parlevo
