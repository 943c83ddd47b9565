#pragma once
// Shaping for the typesetting adapter: Pango layouts on a font map of the calling thread's own
// (Pango's font maps are not shared between threads), laid out so that a text gives the same
// lines on any worker, whatever that worker shaped before. The font maps are FreeType ones,
// each with a FreeType library of its own: shaping never touches Cairo, whose FreeType fonts
// (cairo 1.16) are not safe to use from several threads once more than a few faces are open.
#include <pango/pangoft2.h>

#include <initializer_list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parlevo {

template <class T>
struct GObjectUnref {
  void operator()(T* object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;
using LayoutPtr = std::shared_ptr<PangoLayout>;
// A font with the language it is set in (Pango measures a font once per language).
using FontKey = std::pair<PangoFont*, PangoLanguage*>;
using FontRefs = std::vector<std::pair<GObjectPtr<PangoFont>, PangoLanguage*>>;

// Fonts to measure, each with the fonts that Pango's measuring of it falls back to.
struct FontGraph {
  std::map<FontKey, std::vector<FontKey>> needs;
  std::vector<GObjectPtr<PangoFont>> kept;  // keeps the fonts of the keys alive
};

// Pango takes UTF-8 without NUL; anything else becomes U+FFFD.
std::string valid_text(std::string_view text);

// Lays texts out as settle() and sound() say:
//   LayoutPtr layout = shaper.layout(...);   // then attributes, widths
//   shaper.settle({layout.get()});
//   ... lines and sizes of the layout ...
//   if (!shaper.sound({layout.get()})) { shaper.restart(); /* and lay it out again */ }
class Shaper {
 public:
  // `family` in `size` points is the font of every layout, `language` their language; `sizes`
  // are the sizes layouts use.
  Shaper(std::string_view family, std::string_view language, double size, std::initializer_list<double> sizes);
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // A layout of the text, `size` points, wrapped at `width` points (none below 0).
  LayoutPtr layout(std::string_view text, double size, double width, bool auto_direction = true);

  // Readies the fonts the layouts will take, before anything of them is laid out.
  void settle(std::initializer_list<PangoLayout*> layouts);
  // Whether the laid-out layouts took only fonts readied alone; when not, their lines may be
  // wrong and this shaper keeps wrong measures: restart() it and lay them out anew.
  [[nodiscard]] bool sound(std::initializer_list<PangoLayout*> layouts);
  // A new font map, nothing measured.
  void restart();

 private:
  void start();
  void collect(FontKey font, FontGraph& graph);
  void measure(const FontGraph& graph);
  void remember(FontKey font);
  bool sound(PangoLayout* layout);

  std::string family_, language_;
  double size_;
  std::vector<double> sizes_;
  GObjectPtr<PangoFontMap> map_;
  GObjectPtr<PangoContext> context_;
  struct FontFree {
    void operator()(PangoFontDescription* font) const { pango_font_description_free(font); }
  };
  std::unique_ptr<PangoFontDescription, FontFree> font_;
  std::set<FontKey> measured_;
  std::vector<GObjectPtr<PangoFont>> kept_;  // the measured fonts, alive as long as their keys
  bool spoiled_ = false;                     // a measure came out wrong
};

}  // namespace parlevo
