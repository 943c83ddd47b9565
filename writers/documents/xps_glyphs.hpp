#pragma once
// The glyph runs that draw one text of an XPS page. A text the base font draws whole is one run
// of its characters, as it always was. Any other text is split into runs of one font and one
// bidi level: its lines are ordered by the Unicode bidi algorithm (ICU), every run in a fallback
// font, and every run the base font draws right to left or with characters it lacks, is shaped
// with HarfBuzz and carries the glyph indices, advances and offsets shaping gave (Indices) and
// its bidi level (BidiLevel), so that Arabic joins and runs right to left.
#include <cstdint>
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

// How a text reaches the page: whole, or wrapped into lines (its white space gone).
enum class TextUse { Whole, Wrapped };

// Adds the fallback fonts (catalog ids) that `text` is drawn with to `fonts`, where they are not
// yet, and its characters beyond ASCII to `used`: what a document's subsets are made of.
void note_text_fonts(std::string_view text, TextUse use, std::vector<FontId>& fonts, CodePointSet& used);

// Appends the runs drawing `text` with its first character at `x` on the baseline `y`; an empty
// text is drawn as one space. Fonts the document left out fall to the base font.
void append_text_glyphs(std::string& out, RunStyle style, std::int64_t x, std::int64_t y, std::string_view text,
                        BaseDirection direction, const DocumentFonts& fonts);

// The part name of the base font, as glyph runs name it.
inline constexpr std::string_view BASE_FONT_URI = "/Resources/Fonts/Arial.ttf";

}  // namespace parlevo::xps
