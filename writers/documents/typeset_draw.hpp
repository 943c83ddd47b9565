#pragma once
// Drawing for the typesetting adapter: laid-out text onto a Cairo context (colour emoji
// included) and decoded images as Cairo surfaces.
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pango/pango.h>

namespace parlevo {

struct Rgb {
  int r, g, b;  // 0 to 255
};

// Draws a line with its baseline's left end at (x, baseline).
void draw_line(cairo_t* cr, PangoLayoutLine* line, double x, double baseline);
// Draws a whole layout with its top left corner at (x, y).
void draw_layout(cairo_t* cr, PangoLayout* layout, double x, double y);
// An image surface holding the pixbuf's pixels (Cairo's premultiplied ARGB); null on failure.
cairo_surface_t* pixbuf_to_surface(GdkPixbuf* pixbuf);

}  // namespace parlevo
