#include "writers/documents/typeset_draw.hpp"

#include <pango/pangocairo.h>

#include <cstdint>

namespace parlevo {

void draw_line(cairo_t* cr, PangoLayoutLine* line, double x, double baseline) {
  cairo_move_to(cr, x, baseline);
  pango_cairo_show_layout_line(cr, line);
}

void draw_layout(cairo_t* cr, PangoLayout* layout, double x, double y) {
  PangoLayoutIter* iter = pango_layout_get_iter(layout);
  do {
    PangoRectangle logical;
    pango_layout_iter_get_line_extents(iter, nullptr, &logical);
    draw_line(cr, pango_layout_iter_get_line_readonly(iter), x + double(logical.x) / PANGO_SCALE,
              y + double(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE);
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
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
