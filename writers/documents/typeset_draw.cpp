#include "writers/documents/typeset_draw.hpp"

#include <cairo-ft.h>
#include <fontconfig/fontconfig.h>
#include <pango/pangofc-font.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace parlevo {

namespace {

// Pixels per em of the colour glyph images: the strike size of the usual colour emoji font,
// whose bitmaps are then taken as they are.
constexpr double IMAGE_SIZE = 109;
constexpr double MISSING_BOX_HEIGHT = 0.7;  // of the font size

bool is_colour_font(FcPattern* pattern) {
  FcBool colour = FcFalse;
  return pattern && FcPatternGetBool(pattern, FC_COLOR, 0, &colour) == FcResultMatch && colour;
}

// Cairo's font for a pattern as Pango's Cairo fonts make it: the face from the pattern, the
// pattern's pixel size (points, at 72 dpi) and matrix, unhinted metrics.
cairo_scaled_font_t* create_scaled_font(FcPattern* pattern) {
  double size = 0;
  if (FcPatternGetDouble(pattern, FC_PIXEL_SIZE, 0, &size) != FcResultMatch) size = 10;
  FcMatrix matrix, *each;
  FcMatrixInit(&matrix);
  for (int i = 0; FcPatternGetMatrix(pattern, FC_MATRIX, i, &each) == FcResultMatch; ++i)
    FcMatrixMultiply(&matrix, &matrix, each);
  cairo_matrix_t font_matrix, identity;
  cairo_matrix_init(&font_matrix, matrix.xx, -matrix.yx, -matrix.xy, matrix.yy, 0, 0);
  cairo_matrix_scale(&font_matrix, size, size);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
  cairo_font_face_t* face = cairo_ft_font_face_create_for_pattern(pattern);
  cairo_scaled_font_t* font = cairo_scaled_font_create(face, &font_matrix, &identity, options);
  cairo_font_face_destroy(face);
  cairo_font_options_destroy(options);
  return font;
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

// A cluster: the glyphs [first, first + count) of a run and the text bytes they show.
struct Cluster {
  int first, count;
  int begin, end;
};

// The run's clusters in glyph order (Pango walks them in the text's order, which is the reverse
// for right-to-left runs).
std::vector<Cluster> clusters_of(PangoGlyphItem* item, const char* text) {
  std::vector<Cluster> clusters;
  PangoGlyphItemIter iter;
  for (bool more = pango_glyph_item_iter_init_start(&iter, item, text); more;
       more = pango_glyph_item_iter_next_cluster(&iter)) {
    int first = std::min(iter.start_glyph, iter.end_glyph + 1), last = std::max(iter.start_glyph, iter.end_glyph - 1);
    clusters.push_back({first, last - first + 1, iter.start_index, iter.end_index});
  }
  if (item->item->analysis.level % 2) std::reverse(clusters.begin(), clusters.end());
  return clusters;
}

// Appends the cluster's drawable glyphs to the run, with its text when it has any.
void add_cluster(GlyphRun& run, const PangoGlyphString* glyphs, const Cluster& cluster, const char* text, int& x,
                 int rise) {
  int drawn = 0;
  for (int i = cluster.first; i < cluster.first + cluster.count; ++i) {
    const PangoGlyphInfo& glyph = glyphs->glyphs[i];
    double gx = double(x + glyph.geometry.x_offset) / PANGO_SCALE;
    if (glyph.glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
      run.missing.emplace_back(gx, double(glyph.geometry.width) / PANGO_SCALE);
    } else if (glyph.glyph != PANGO_GLYPH_EMPTY) {
      run.glyphs.push_back({glyph.glyph, gx, double(glyph.geometry.y_offset - rise) / PANGO_SCALE});
      ++drawn;
    }
    x += glyph.geometry.width;
  }
  if (drawn == 0 || run.colour_font) return;
  run.text.append(text + cluster.begin, std::size_t(cluster.end - cluster.begin));
  run.clusters.push_back({cluster.end - cluster.begin, drawn});
}

}  // namespace

LineGlyphs glyphs_of_line(PangoLayoutLine* line) {
  LineGlyphs runs;
  const char* text = pango_layout_get_text(line->layout);
  int x = 0;  // Pango units
  for (GSList* l = line->runs; l; l = l->next) {
    auto* item = static_cast<PangoGlyphItem*>(l->data);
    GlyphRun run;
    int rise = 0;
    read_attributes(item->item, run, rise);
    PangoFont* font = item->item->analysis.font;
    if (font && PANGO_IS_FC_FONT(font)) {
      FcPattern* pattern = pango_fc_font_get_pattern(PANGO_FC_FONT(font));
      FcPatternReference(pattern);
      run.font = PatternPtr(pattern, FcPatternDestroy);
      run.colour_font = is_colour_font(pattern);
    }
    for (const Cluster& cluster : clusters_of(item, text)) add_cluster(run, item->glyphs, cluster, text, x, rise);
    if (run.font && (!run.glyphs.empty() || !run.missing.empty())) runs.push_back(std::move(run));
  }
  return runs;
}

GlyphPainter::~GlyphPainter() {
  for (auto& [key, image] : images_)
    if (image.surface) cairo_surface_destroy(image.surface);
  for (auto& [pattern, font] : fonts_) cairo_scaled_font_destroy(font);
}

cairo_scaled_font_t* GlyphPainter::scaled_font_of(const PatternPtr& pattern) {
  auto found = fonts_by_address_.find(pattern.get());
  if (found != fonts_by_address_.end()) return found->second.second;
  auto equal = std::find_if(fonts_.begin(), fonts_.end(),
                            [&](const auto& font) { return FcPatternEqual(font.first.get(), pattern.get()); });
  if (equal == fonts_.end()) equal = fonts_.insert(fonts_.end(), {pattern, create_scaled_font(pattern.get())});
  fonts_by_address_.emplace(pattern.get(), std::pair(pattern, equal->second));
  return equal->second;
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
  cairo_scaled_font_t* font = scaled_font_of(run.font);
  double scale = font_size(font) / IMAGE_SIZE;
  for (const cairo_glyph_t& glyph : run.glyphs) {
    const Image& image = image_of(font, glyph.index);
    if (!image.surface) continue;
    cairo_matrix_t place;
    cairo_get_matrix(cr, &place);
    cairo_matrix_translate(&place, x + glyph.x + image.x_bearing * scale, baseline + glyph.y + image.y_bearing * scale);
    cairo_matrix_scale(&place, scale, scale);
    page_images_.push_back({image.surface, place});
  }
}

// Cairo's PDF output names an image in the page's resources once per paint, so a second paint
// of one image on a page gives a duplicated key. The n-th use of every image on the page goes
// into layer n: layer 0 is the page itself, each further layer a group (a form of its own that
// names each image once). The images are stored once all the same; nothing overlaps them.
void GlyphPainter::finish_page(cairo_t* cr) {
  std::vector<std::vector<const PlacedImage*>> layers;
  std::map<cairo_surface_t*, std::size_t> uses;
  for (const PlacedImage& placed : page_images_) {
    std::size_t layer = uses[placed.surface]++;
    if (layer == layers.size()) layers.emplace_back();
    layers[layer].push_back(&placed);
  }
  for (std::size_t layer = 0; layer < layers.size(); ++layer) {
    if (layer > 0) cairo_push_group(cr);
    for (const PlacedImage* placed : layers[layer]) {
      cairo_save(cr);
      cairo_set_matrix(cr, &placed->place);
      cairo_set_source_surface(cr, placed->surface, 0, 0);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    if (layer > 0) {
      cairo_pop_group_to_source(cr);
      cairo_paint(cr);
    }
  }
  page_images_.clear();
}

void GlyphPainter::add(cairo_t* cr, const LineGlyphs& line, double x, double baseline, Rgb colour) {
  for (const GlyphRun& run : line) {
    Rgb run_colour = run.colour.value_or(colour);
    cairo_scaled_font_t* font = scaled_font_of(run.font);
    bool same = pending_.font == font && pending_.colour.r == run_colour.r && pending_.colour.g == run_colour.g &&
                pending_.colour.b == run_colour.b;
    if (!same || run.colour_font) flush(cr);
    if (run.colour_font) {
      draw_colour_glyphs(cr, run, x, baseline);
      continue;
    }
    pending_.font = font;
    pending_.colour = run_colour;
    for (cairo_glyph_t glyph : run.glyphs) {
      glyph.x += x;
      glyph.y += baseline;
      pending_.glyphs.push_back(glyph);
    }
    pending_.text += run.text;
    pending_.clusters.insert(pending_.clusters.end(), run.clusters.begin(), run.clusters.end());
    for (const auto& [left, width] : run.missing) {
      pending_.missing.emplace_back(x + left, baseline);
      pending_.widths.push_back(width);
    }
  }
}

void GlyphPainter::flush(cairo_t* cr) {
  if (!pending_.font) return;
  set_colour(cr, pending_.colour);
  if (!pending_.glyphs.empty()) {
    cairo_set_scaled_font(cr, pending_.font);
    cairo_show_text_glyphs(cr, pending_.text.data(), int(pending_.text.size()), pending_.glyphs.data(),
                           int(pending_.glyphs.size()), pending_.clusters.data(), int(pending_.clusters.size()),
                           cairo_text_cluster_flags_t(0));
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
  pending_.text.clear();
  pending_.clusters.clear();
  pending_.missing.clear();
  pending_.widths.clear();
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
