#pragma once
// The glyph runs that draw the texts of an XPS page. A text the base font draws whole is one run
// a line of its characters, as it always was. Any other text is split into runs of one font and
// one bidi level: the Unicode bidi algorithm (ICU) runs once over the whole text, and each line
// is ordered with the text's levels; fonts are chosen per run of one script, so that letters that
// join are shaped in one font. Runs in a fallback font, and runs the base font draws right to
// left or with characters it lacks, are shaped with HarfBuzz and carry the glyph indices, advances
// and offsets shaping gave (Indices) and their bidi level (BidiLevel).
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "writers/documents/xps_fonts.hpp"

namespace parlevo::xps {

struct RunStyle {
  std::string_view fill;
  int size;  // FontRenderingEmSize
};

// The paragraph direction of a text: left to right, or that of its first strong character.
enum class BaseDirection { LeftToRight, FromText };

// Characters of a text in one font, as measured before its pages are drawn.
struct FontRun {
  std::uint16_t length;  // a longer run is kept as several
  FontId font;
};

// A text as it is drawn: its lines, held as one paragraph with a space between them.
class DrawnText {
 public:
  // The text wrapped as wrap_text wraps it, its lines starting where for_each_line_start found.
  void wrap_at(std::string_view text, std::span<const std::size_t> line_starts);
  // The text whole, on one line.
  void whole(std::string_view text);
  // The fonts of its characters, as measured (none: they are found when it is drawn).
  void use_fonts(std::span<const FontRun> fonts) { fonts_ = fonts; }
  std::span<const FontRun> fonts() const { return fonts_; }

  std::size_t lines() const { return line_ends_.size(); }
  std::string_view paragraph() const { return paragraph_; }
  std::size_t line_begin(std::size_t k) const { return k == 0 ? 0 : line_ends_[k - 1] + 1; }
  std::size_t line_end(std::size_t k) const { return line_ends_[k]; }
  std::string_view line(std::size_t k) const {
    return std::string_view(paragraph_).substr(line_begin(k), line_end(k) - line_begin(k));
  }

 private:
  std::string paragraph_;
  std::vector<std::size_t> line_ends_;
  std::span<const FontRun> fonts_;
};

// True when the base font draws every character of the text: it is then drawn as it always was.
bool is_plain(std::string_view text);

// Adds the fallback fonts (catalog ids) that the text is drawn with to `fonts`, where they are
// not yet, and the characters each draws to `drawn`: what a document's subsets are made of.
void note_text_fonts(const DrawnText& text, std::vector<FontId>& fonts, FontCharacters& drawn);
// The same for a text drawn wrapped: its words with a space between each two, however it wraps.
// Its characters' fonts are added to `runs`, for drawing it; none for a text the base font draws.
void note_wrapped_text_fonts(std::string_view text, std::vector<FontId>& fonts, FontCharacters& drawn,
                             std::vector<FontRun>& runs);

// Appends the runs drawing lines [first, last) of the text, each with its first character at `x`,
// the first on the baseline `y` and each further one `line_height` lower; an empty line is drawn
// as one space. Fonts the document left out fall to the base font.
void append_text_glyphs(std::string& out, RunStyle style, std::int64_t x, std::int64_t y, std::int64_t line_height,
                        const DrawnText& text, std::size_t first, std::size_t last, BaseDirection direction,
                        const DocumentFonts& fonts);

// The part name of the base font, as glyph runs name it.
inline constexpr std::string_view BASE_FONT_URI = "/Resources/Fonts/Arial.ttf";

}  // namespace parlevo::xps
