#include "writers/documents/typeset_draw.hpp"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-font.h>

#include <cmath>
#include <cstdint>

namespace parlevo {

namespace {

// Pixels per em of the colour glyph images: the strike size of the usual colour emoji font,
// whose bitmaps are then taken as they are.
constexpr double IMAGE_SIZE = 109;
constexpr double MISSING_BOX_HEIGHT = 0.7;  // of the font size

bool is_colour_font(PangoFont* font) {
  if (!PANGO_IS_FC_FONT(font)) return false;
  FcBool colour = FcFalse;
  FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
  return pattern && FcPatternGetBool(pattern, FC_COLOR, 0, &colour) == FcResultMatch && colour;
}

double font_size(cairo_scaled_font_t* font) {
  cairo_matrix_t matrix;
  cairo_scaled_font_get_font_matrix(font, &matrix);
  return matrix.yy;
}

// The run's own colour and baseline shift, from its attributes.
void read_attributes(const PangoItem* item, GlyphRun& run, int& rise) {
  for (GSList* l = item->analysis.extra_attrs; l; l = l->next) {
    auto* attribute = static_cast<PangoAttribute*>(l->data);
    if (attribute->klass->type == PANGO_ATTR_FOREGROUND) {
      const PangoColor& c = reinterpret_cast<PangoAttrColor*>(attribute)->color;
      run.colour = Rgb{c.red >> 8, c.green >> 8, c.blue >> 8};
    } else if (attribute->klass->type == PANGO_ATTR_RISE) {
      rise = reinterpret_cast<PangoAttrInt*>(attribute)->value;
    }
  }
}

}  // namespace

LineGlyphs glyphs_of_line(PangoLayoutLine* line) {
  LineGlyphs runs;
  int x = 0;  // Pango units
  for (GSList* l = line->runs; l; l = l->next) {
    auto* item = static_cast<PangoGlyphItem*>(l->data);
    GlyphRun run;
    int rise = 0;
    read_attributes(item->item, run, rise);
    const PangoGlyphString* glyphs = item->glyphs;
    for (int i = 0; i < glyphs->num_glyphs; ++i) {
      const PangoGlyphInfo& glyph = glyphs->glyphs[i];
      double gx = double(x + glyph.geometry.x_offset) / PANGO_SCALE;
      if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG)
        run.missing.emplace_back(gx, double(glyph.geometry.width) / PANGO_SCALE);
      else if (glyph.glyph != PANGO_GLYPH_EMPTY)
        run.glyphs.push_back({glyph.glyph, gx, double(glyph.geometry.y_offset - rise) / PANGO_SCALE});
      x += glyph.geometry.width;
    }
    PangoFont* font = item->item->analysis.font;
    if (font && PANGO_IS_CAIRO_FONT(font) && (!run.glyphs.empty() || !run.missing.empty())) {
      cairo_scaled_font_t* scaled = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(font));
      if (scaled) run.font = ScaledFontPtr(cairo_scaled_font_reference(scaled), cairo_scaled_font_destroy);
      run.colour_font = is_colour_font(font);
    }
    if (run.font) runs.push_back(std::move(run));
  }
  return runs;
}

GlyphPainter::~GlyphPainter() {
  for (auto& [key, image] : images_)
    if (image.surface) cairo_surface_destroy(image.surface);
}

const GlyphPainter::Image& GlyphPainter::image_of(cairo_scaled_font_t* font, unsigned long glyph) {
  cairo_font_face_t* face = cairo_scaled_font_get_font_face(font);
  auto [found, added] = images_.try_emplace({face, glyph});
  if (!added) return found->second;
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, IMAGE_SIZE, IMAGE_SIZE);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_scaled_font_get_font_options(font, options);
  cairo_scaled_font_t* large = cairo_scaled_font_create(face, &size, &identity, options);
  cairo_font_options_destroy(options);
  cairo_glyph_t one{glyph, 0, 0};
  cairo_text_extents_t extents;
  cairo_scaled_font_glyph_extents(large, &one, 1, &extents);
  int width = int(std::ceil(extents.width)), height = int(std::ceil(extents.height));
  if (width > 0 && height > 0 && cairo_scaled_font_status(large) == CAIRO_STATUS_SUCCESS) {
    Image& image = found->second;
    image.surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    image.x_bearing = extents.x_bearing;
    image.y_bearing = extents.y_bearing;
    cairo_t* cr = cairo_create(image.surface);
    cairo_set_scaled_font(cr, large);
    one.x = -extents.x_bearing;
    one.y = -extents.y_bearing;
    cairo_show_glyphs(cr, &one, 1);
    cairo_destroy(cr);
  }
  cairo_scaled_font_destroy(large);
  return found->second;
}

void GlyphPainter::draw_colour_glyphs(cairo_t* cr, const GlyphRun& run, double x, double baseline) {
  double scale = font_size(run.font.get()) / IMAGE_SIZE;
  for (const cairo_glyph_t& glyph : run.glyphs) {
    const Image& image = image_of(run.font.get(), glyph.index);
    if (!image.surface) continue;
    cairo_save(cr);
    cairo_translate(cr, x + glyph.x + image.x_bearing * scale, baseline + glyph.y + image.y_bearing * scale);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image.surface, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
}

void GlyphPainter::add(cairo_t* cr, const LineGlyphs& line, double x, double baseline, Rgb colour) {
  for (const GlyphRun& run : line) {
    Rgb run_colour = run.colour.value_or(colour);
    bool same = pending_font_ == run.font && pending_.colour.r == run_colour.r && pending_.colour.g == run_colour.g &&
                pending_.colour.b == run_colour.b;
    if (!same || run.colour_font) flush(cr);
    if (run.colour_font) {
      set_colour(cr, run_colour);
      draw_colour_glyphs(cr, run, x, baseline);
      continue;
    }
    pending_font_ = run.font;
    pending_.font = run.font.get();
    pending_.colour = run_colour;
    for (cairo_glyph_t glyph : run.glyphs) {
      glyph.x += x;
      glyph.y += baseline;
      pending_.glyphs.push_back(glyph);
    }
    for (const auto& [left, width] : run.missing) {
      pending_.missing.emplace_back(x + left, baseline);
      pending_.widths.push_back(width);
    }
  }
}

void GlyphPainter::flush(cairo_t* cr) {
  if (!pending_font_) return;
  set_colour(cr, pending_.colour);
  if (!pending_.glyphs.empty()) {
    cairo_set_scaled_font(cr, pending_.font);
    cairo_show_glyphs(cr, pending_.glyphs.data(), int(pending_.glyphs.size()));
  }
  double size = font_size(pending_.font);
  for (std::size_t m = 0; m < pending_.missing.size(); ++m) {
    auto [left, baseline] = pending_.missing[m];
    double width = pending_.widths[m];
    cairo_set_line_width(cr, size / 20);
    cairo_rectangle(cr, left + width * 0.1, baseline - size * MISSING_BOX_HEIGHT, width * 0.8,
                    size * MISSING_BOX_HEIGHT);
    cairo_stroke(cr);
  }
  pending_.glyphs.clear();
  pending_.missing.clear();
  pending_.widths.clear();
  pending_font_.reset();
  pending_.font = nullptr;
}

void set_colour(cairo_t* cr, Rgb colour) {
  cairo_set_source_rgb(cr, colour.r / 255.0, colour.g / 255.0, colour.b / 255.0);
}

cairo_surface_t* pixbuf_to_surface(GdkPixbuf* pixbuf) {
  if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return nullptr;
  int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (channels < (alpha ? 4 : 3)) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  unsigned char* data = cairo_image_surface_get_data(surface);
  int out_stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < height; ++y) {
    const guchar* in = pixels + std::ptrdiff_t(y) * stride;
    auto* out = reinterpret_cast<std::uint32_t*>(data + std::ptrdiff_t(y) * out_stride);
    for (int x = 0; x < width; ++x, in += channels) {
      std::uint32_t a = alpha ? in[3] : 255;
      auto premultiplied = [a](std::uint32_t c) { return (c * a + 127) / 255; };
      out[x] = (a << 24) | (premultiplied(in[0]) << 16) | (premultiplied(in[1]) << 8) | premultiplied(in[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

}  // namespace parlevo
