#pragma once
// The fonts of the XPS pages. Liberation Sans (the package's /Resources/Fonts/Arial.ttf, whole)
// draws every character it has. Any other character is drawn with the font the PDF writer's
// fallback gives it: the first of fontconfig's fonts for the PDF writer's family, size and
// language (typeset.hpp), in the language Pango gives the character's script, that has it,
// passing over colour bitmap fonts, which XPS glyph runs cannot show, and fonts that are no
// OpenType outlines or may not be embedded. (fontconfig is asked directly: Pango keeps its order
// to itself, and its font map starts a thread, which GLib ends the process on when it cannot.)
// Where a run of one script is drawn in a fallback font, it is the first font of that order that
// has every character of the run. A document embeds a subset of each such font, its glyphs
// renumbered.
#include <fontconfig/fontconfig.h>
#include <hb-subset.h>
#include <hb.h>
#include <unicode/uchar.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::xps {

// A font of the process-wide catalog; 0 is the base font.
using FontId = std::uint16_t;
inline constexpr FontId BASE_FONT = 0;

struct HbFontFree {
  void operator()(hb_font_t* font) const { hb_font_destroy(font); }
};
using HbFontPtr = std::unique_ptr<hb_font_t, HbFontFree>;
struct HbFaceFree {
  void operator()(hb_face_t* face) const { hb_face_destroy(face); }
};
using HbFacePtr = std::unique_ptr<hb_face_t, HbFaceFree>;
struct HbSetFree {
  void operator()(hb_set_t* set) const { hb_set_destroy(set); }
};
using HbSetPtr = std::unique_ptr<hb_set_t, HbSetFree>;

// Code points, one bit each.
class CodePointSet {
 public:
  CodePointSet() : words_(WORDS, 0) {}
  void add(char32_t c) { words_[c >> 6] |= std::uint64_t{1} << (c & 63); }
  bool has(char32_t c) const { return c <= MAX && (words_[c >> 6] >> (c & 63)) & 1; }
  void merge(const CodePointSet& other);
  template <class F>
  void for_each(F&& f) const {
    for (std::size_t w = 0; w < WORDS; ++w)
      for (std::uint64_t bits = words_[w]; bits; bits &= bits - 1)
        f(static_cast<char32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
  }

  static constexpr char32_t MAX = 0x10FFFF;

 private:
  static constexpr std::size_t WORDS = (MAX + 1) / 64;
  std::vector<std::uint64_t> words_;
};

// The characters each fallback font draws in a document.
class FontCharacters {
 public:
  // The characters the font draws, to add to.
  CodePointSet& of_font(FontId font) { return sets_[font]; }
  void merge(const FontCharacters& other) {
    for (const auto& [font, set] : other.sets_) sets_[font].merge(set);
  }
  // Null for a font that draws none.
  const CodePointSet* of(FontId font) const {
    auto found = sets_.find(font);
    return found == sets_.end() ? nullptr : &found->second;
  }

 private:
  std::map<FontId, CodePointSet> sets_;
};

struct CatalogFont {
  std::string path;  // empty for the base font
  int index = 0;     // face in a collection
  std::string postscript_name;
  HbFacePtr face;
  HbFontPtr font;  // for measuring and shaping with the whole font
  CodePointSet coverage;
};

// Fonts found for characters, shared by every conversion of the process. Lookups run on all
// workers; a character met for the first time asks fontconfig under a lock.
class FontCatalog {
 public:
  static FontCatalog& instance();

  bool base_has(char32_t c) const { return base_.coverage.has(c); }
  // The base font's own advance of a character it has (a control character: the space's), in
  // font units.
  hb_position_t base_advance(char32_t c) const { return c < base_advances_.size() ? base_advances_[c] : 0; }
  // The font that draws `c`: the base font when it has it, and when no usable font has it.
  FontId font_for(char32_t c) {
    std::uint16_t known = cache_[c].load(std::memory_order_acquire);
    return known != UNKNOWN ? known : look_up(c);
  }
  const CatalogFont& font(FontId id) const {
    return id == BASE_FONT ? base_ : *fonts_[id].load(std::memory_order_acquire);
  }
  // The usable fonts that have `letter`, in fontconfig's order for its script.
  std::vector<FontId> fonts_with(char32_t letter);

  FontCatalog(const FontCatalog&) = delete;
  FontCatalog& operator=(const FontCatalog&) = delete;

 private:
  FontCatalog();
  FontId look_up(char32_t c);
  // Fontconfig's fonts for the language of the script of `c`, best first; null when none.
  FcFontSet* sorted_fonts_for(char32_t c);
  // The catalog id of one of fontconfig's fonts with all the characters, or UNKNOWN.
  std::uint16_t usable_font(FcPattern* font, const char32_t* characters, std::size_t count);
  // The catalog entry of a font file's face, made on first use; UNKNOWN for one not to embed or
  // not readable. Short of memory it throws, and keeps nothing.
  std::uint16_t catalog_id(const std::string& path, int index);

  static constexpr std::uint16_t UNKNOWN = 0xFFFF;
  static constexpr std::size_t MAX_FONTS = 4096;

  CatalogFont base_;
  std::vector<std::uint16_t> base_advances_;  // by character, up to the last one the base font has
  std::unique_ptr<std::atomic<std::uint16_t>[]> cache_;
  std::array<std::atomic<CatalogFont*>, MAX_FONTS> fonts_{};
  std::mutex lookup_mutex_;
  struct Lookup;
  std::unique_ptr<Lookup> lookup_;  // Pango's font map and what it found, under the lock
};

// Characters that stay in the run of the character before them when its font has them: marks,
// spaces, controls and format characters (Pango keeps them so too).
bool attaches_to_previous(char32_t c);
// Characters shaping hides when the font lacks them (joiners, variation selectors).
bool is_default_ignorable(char32_t c);

// A fallback font one document embeds. Runs are shaped with the whole font; the part holds a
// subset of the glyphs the document's characters can take, renumbered, planned before the pages
// are written (they write the new numbers) and made after them.
struct EmbeddedFont {
  FontId id = BASE_FONT;
  std::size_t slot = 0;
  std::string part;  // the part name, without the leading "/"
  std::string uri;   // as glyph runs name it
  const CatalogFont* source = nullptr;
};

// The fonts of one document.
class DocumentFonts {
 public:
  DocumentFonts();
  DocumentFonts(DocumentFonts&&) noexcept;
  DocumentFonts& operator=(DocumentFonts&&) noexcept;
  ~DocumentFonts();

  // The catalog fonts `ids` (the base font left out), in the order of their files, each with the
  // plan of its subset for the characters it draws.
  static DocumentFonts choose(std::vector<FontId> ids, const FontCharacters& drawn);

  // Why a subset cannot be made; empty when all can.
  const std::string& failure() const { return failure_; }
  // The document's own number: pieces shaped for it carry its subsets' glyph numbers.
  std::uint64_t serial() const { return serial_; }

  const std::vector<EmbeddedFont>& embedded() const { return embedded_; }
  // The embedded font that stands for a catalog font; null for the base font.
  const EmbeddedFont* find(FontId id) const {
    return id < slot_.size() && slot_[id] >= 0 ? &embedded_[static_cast<std::size_t>(slot_[id])] : nullptr;
  }
  // The number in the font's subset of a glyph of the whole font.
  hb_codepoint_t subset_glyph(const EmbeddedFont& font, hb_codepoint_t glyph) const;
  // For each embedded font (made on all workers), the subset its plan gives (its character map
  // serves text readers); or the error text when a glyph drawn is not in it.
  [[nodiscard]] std::vector<std::expected<std::string, std::string>> subsets() const;

 private:
  std::vector<EmbeddedFont> embedded_;
  std::vector<std::int32_t> slot_;  // by catalog id: index into embedded_, or -1
  struct Plans;
  std::unique_ptr<Plans> plans_;  // by slot
  std::string failure_;
  std::uint64_t serial_ = 0;
};

}  // namespace parlevo::xps
