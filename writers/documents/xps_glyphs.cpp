#include "writers/documents/xps_glyphs.hpp"

#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <unordered_map>

#include "engine/unicode.hpp"
#include "writers/wrapping.hpp"
#include "writers/xml_text.hpp"

namespace parlevo::xps {

namespace {

// What the text of a run holds in place of a character: XML turns tab, line feed and carriage
// return in an attribute into spaces, and characters XML forbids are written as U+FFFD.
char32_t drawn_character(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return ' ';
  if (c < 0x20 || c == 0xFFFE || c == 0xFFFF) return 0xFFFD;
  return c;
}

// The first byte at or after `pos` that is no printable ASCII (eight at a time while they are).
std::size_t skip_printable_ascii(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t HIGH = 0x8080808080808080, SPACES = 0x2020202020202020;
  for (std::uint64_t word; pos + 8 <= text.size(); pos += 8) {
    std::memcpy(&word, text.data() + pos, 8);
    if (((word | (word - SPACES)) & HIGH) != 0) break;  // a byte above 0x7F or below 0x20
  }
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) >= 0x20 &&
         static_cast<unsigned char>(text[pos]) < 0x80)
    ++pos;
  return pos;
}

// True when the base font draws every character of the text, which then is one run as before.
bool is_plain(std::string_view text, const FontCatalog& catalog) {
  for (std::size_t pos = skip_printable_ascii(text, 0); pos < text.size(); pos = skip_printable_ascii(text, pos)) {
    auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
      ++pos;
      continue;
    }
    char32_t c = next_code_point(text, pos);
    if (c == 0xFFFE || c == 0xFFFF || !catalog.base_has(c)) return false;
  }
  return true;
}

bool asks_bidi(char32_t c) {
  switch (u_charDirection(static_cast<UChar32>(c))) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_POP_DIRECTIONAL_ISOLATE: return true;
    default: return false;
  }
}

// What the characters of the first two planes (emoji among them) are, looked up once: ICU's
// answers cost more than a table where every character of a text is asked.
enum CharacterClass : std::uint8_t { ATTACHES = 1, IGNORABLE = 2, BIDI = 4 };
constexpr char32_t TABLED = 0x20000;

const std::vector<std::uint8_t>& tabled_classes() {
  static const std::vector<std::uint8_t> classes = [] {
    std::vector<std::uint8_t> table(TABLED);
    for (char32_t c = 0; c < TABLED; ++c)
      table[c] = static_cast<std::uint8_t>((attaches_to_previous(c) ? ATTACHES : 0) |
                                           (is_default_ignorable(c) ? IGNORABLE : 0) | (asks_bidi(c) ? BIDI : 0));
    return table;
  }();
  return classes;
}

bool has_class(char32_t c, CharacterClass what) {
  if (c < TABLED) return tabled_classes()[c] & what;
  switch (what) {
    case ATTACHES: return attaches_to_previous(c);
    case IGNORABLE: return is_default_ignorable(c);
    default: return asks_bidi(c);
  }
}

bool attaches(char32_t c) { return c < 0x80 ? c == ' ' : has_class(c, ATTACHES); }
bool ignorable(char32_t c) { return c >= 0x80 && has_class(c, IGNORABLE); }
bool needs_bidi(char32_t c) { return c >= 0x80 && has_class(c, BIDI); }

// A number with at most two decimals, as XPS attributes take it.
void append_decimal(std::string& out, double value) {
  long long hundredths = std::llround(value * 100);
  if (hundredths < 0) {
    out.push_back('-');
    hundredths = -hundredths;
  }
  append_integer(out, hundredths / 100);
  if (long long fraction = hundredths % 100; fraction != 0) {
    out.push_back('.');
    out.push_back(static_cast<char>('0' + fraction / 10));
    if (fraction % 10) out.push_back(static_cast<char>('0' + fraction % 10));
  }
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// A glyph run's text; one that starts with "{" takes the "{}" escape, or readers would take
// what follows for a cluster map. A run must hold a glyph: an empty line is one space.
void append_unicode_string(std::string& out, std::string_view text) {
  if (text.empty()) text = " ";
  if (text.starts_with('{')) out.append("{}");
  append_xml_text(out, text);
}

void append_run_head(std::string& out, RunStyle style, std::string_view font_uri) {
  out.append("<Glyphs Fill=\"");
  out.append(style.fill);
  out.append("\" FontUri=\"");
  out.append(font_uri);
  out.append("\" FontRenderingEmSize=\"");
  append_integer(out, style.size);
}

// The run as it always was: whole-number origin, the base font, the text alone.
void append_plain_run(std::string& out, RunStyle style, std::int64_t x, std::int64_t y, std::string_view text) {
  append_run_head(out, style, BASE_FONT_URI);
  out.append("\" OriginX=\"");
  append_integer(out, x);
  out.append("\" OriginY=\"");
  append_integer(out, y);
  out.append("\" UnicodeString=\"");
  append_unicode_string(out, text);
  out.append("\" />");
}

// One run to draw: characters [begin, end) of the text in one font at one bidi level.
struct Run {
  std::size_t begin, end;
  const EmbeddedFont* font;
  int level;
};

// A word of a run with the spaces after it, shaped on its own: letters do not join across a
// space, and chat texts repeat their words, so each worker keeps the pieces it shaped.
struct ShapedPiece {
  std::string indices;      // its glyphs' entries, ";" between them
  hb_position_t width = 0;  // in font units
};

// Shaping takes time growing faster than a cluster's length (a letter with thousands of marks),
// so no piece is longer than this; a word that is, is no word to join whole.
constexpr std::size_t MAX_PIECE = 128;

// The end of the piece that starts at `begin`: a word and the spaces after it, or the part of a
// longer word up to a character that starts a cluster.
std::size_t piece_end(const std::vector<char32_t>& characters, std::size_t begin, std::size_t end) {
  std::size_t limit = std::min(end, begin + MAX_PIECE);
  std::size_t at = begin;
  while (at < limit && characters[at] != ' ') ++at;
  if (at == limit && limit < end && characters[limit] != ' ') {
    for (std::size_t cut = limit; cut > begin + MAX_PIECE / 2; --cut)
      if (!attaches(characters[cut])) return cut;
    return limit;
  }
  while (at < limit && characters[at] == ' ') ++at;
  return at;
}

// What one worker keeps between texts.
struct Scratch {
  std::vector<char32_t> characters;
  std::vector<std::int32_t> utf16_at;    // UTF-16 offset of each character, and of the end
  std::vector<std::size_t> line_starts;  // character index of each line's start, and of the end
  std::vector<UChar> utf16;
  std::vector<FontId> fonts;
  std::vector<const EmbeddedFont*> run_fonts;  // null: the base font
  std::string text, indices, key;
  std::vector<std::int32_t> piece_units;
  std::vector<Run> pieces;
  std::unordered_map<std::string, ShapedPiece> shaped;
  std::unordered_map<char32_t, std::vector<FontId>> fonts_with;  // the catalog's, by letter
  hb_buffer_t* buffer = hb_buffer_create();
  UBiDi* bidi = ubidi_open();
  UBiDi* line = ubidi_open();

  Scratch() = default;
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  ~Scratch() {
    hb_buffer_destroy(buffer);
    ubidi_close(line);
    ubidi_close(bidi);
  }
};

Scratch& scratch() {
  thread_local Scratch scratch;
  return scratch;
}

class RunWriter {
 public:
  RunWriter(std::string& out, RunStyle style, std::int64_t y, Scratch& s, const DocumentFonts& fonts)
      : out_(out), style_(style), y_(y), s_(s), fonts_(fonts) {}

  // Appends the run with its left edge at `x`; gives its width.
  double append(const Run& run, double x) {
    bool rtl = run.level % 2 == 1;
    if (!run.font && !rtl && base_draws_all(run)) return append_unshaped(run, x);
    return append_shaped(run, x, rtl);
  }

 private:
  bool base_draws_all(const Run& run) const {
    const FontCatalog& catalog = FontCatalog::instance();
    for (std::size_t i = run.begin; i < run.end; ++i)
      if (s_.characters[i] >= 0x80 && !catalog.base_has(s_.characters[i])) return false;
    return true;
  }

  void run_text(const Run& run) {
    s_.text.clear();
    for (std::size_t i = run.begin; i < run.end; ++i) append_utf8(s_.text, s_.characters[i]);
  }

  void append_head(std::string_view font_uri, double x, int level) {
    append_run_head(out_, style_, font_uri);
    out_.append("\" OriginX=\"");
    append_decimal(out_, x);
    out_.append("\" OriginY=\"");
    append_integer(out_, y_);
    if (level != 0) {
      out_.append("\" BidiLevel=\"");
      append_integer(out_, level);
    }
  }

  void append_tail() {
    out_.append("\" UnicodeString=\"");
    append_unicode_string(out_, s_.text);
    out_.append("\" />");
  }

  // Base-font characters left to right, placed by the font's own advances, as plain runs are.
  double append_unshaped(const Run& run, double x) {
    const FontCatalog& catalog = FontCatalog::instance();
    hb_font_t* font = catalog.font(BASE_FONT).font.get();
    std::int64_t advance = 0;  // a word of megabytes passes 2^31 font units
    for (std::size_t i = run.begin; i < run.end; ++i) advance += catalog.base_advance(s_.characters[i]);
    run_text(run);
    append_head(BASE_FONT_URI, x, run.level);
    append_tail();
    return double(advance) * style_.size / hb_face_get_upem(hb_font_get_face(font));
  }

  double append_shaped(const Run& run, double x, bool rtl) {
    const CatalogFont& source = run.font ? *run.font->source : FontCatalog::instance().font(BASE_FONT);
    std::string& indices = s_.indices;
    indices.clear();
    std::int64_t width = 0;
    for (std::size_t begin = run.begin; begin < run.end;) {
      std::size_t end = piece_end(s_.characters, begin, run.end);
      const ShapedPiece& piece = shaped_piece(run.font, source, rtl, begin, end);
      if (!piece.indices.empty()) {
        if (!indices.empty()) indices.push_back(';');
        indices.append(piece.indices);
      }
      width += piece.width;
      begin = end;
    }
    if (indices.empty()) return 0;  // only characters shaping drops
    run_text(run);
    double w = double(width) * style_.size / hb_face_get_upem(source.face.get());
    append_head(run.font ? std::string_view(run.font->uri) : BASE_FONT_URI, rtl ? x + w : x, run.level);
    out_.append("\" Indices=\"");
    out_.append(indices);
    append_tail();
    return w;
  }

  // Pieces are kept per document: a subset's glyph numbers are the document's own.
  const ShapedPiece& shaped_piece(const EmbeddedFont* font, const CatalogFont& source, bool rtl, std::size_t begin,
                                  std::size_t end) {
    constexpr std::size_t KEPT_PIECES = 4096;
    std::string& key = s_.key;
    std::uint64_t document = font ? fonts_.serial() : 0;
    FontId id = font ? font->id : BASE_FONT;
    key.assign(reinterpret_cast<const char*>(&document), sizeof document);
    key.append(reinterpret_cast<const char*>(&id), sizeof id);
    key.push_back(rtl ? 'r' : 'l');
    key.append(reinterpret_cast<const char*>(s_.characters.data() + begin), (end - begin) * sizeof(char32_t));
    if (auto found = s_.shaped.find(key); found != s_.shaped.end()) return found->second;
    if (s_.shaped.size() >= KEPT_PIECES) s_.shaped.clear();
    ShapedPiece piece;
    shape(piece, font, source, rtl, begin, end);
    return s_.shaped.emplace(key, std::move(piece)).first->second;
  }

  void shape(ShapedPiece& piece, const EmbeddedFont* embedded, const CatalogFont& source, bool rtl, std::size_t begin,
             std::size_t end) {
    hb_font_t* font = source.font.get();
    hb_buffer_t* buffer = s_.buffer;
    hb_buffer_clear_contents(buffer);
    hb_buffer_add_codepoints(buffer, reinterpret_cast<const hb_codepoint_t*>(s_.characters.data() + begin),
                             static_cast<int>(end - begin), 0, static_cast<int>(end - begin));
    hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
    hb_buffer_guess_segment_properties(buffer);
    if (!hb_shape_full(font, buffer, nullptr, 0, nullptr) || !hb_buffer_allocation_successful(buffer))
      throw std::bad_alloc();
    unsigned count = 0;
    hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
    hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &count);
    // A character the font has drawn as its missing glyph: HarfBuzz was short of memory.
    for (unsigned g = 0; g < count; ++g)
      if (infos[g].codepoint == 0 && source.coverage.has(s_.characters[begin + infos[g].cluster]))
        throw std::bad_alloc();
    s_.piece_units.assign(1, 0);
    for (std::size_t i = begin; i < end; ++i)
      s_.piece_units.push_back(s_.piece_units.back() + (s_.characters[i] > 0xFFFF ? 2 : 1));
    double per_unit = 100.0 / hb_face_get_upem(hb_font_get_face(font));
    for (unsigned g = 0; g < count; ++g) piece.width += positions[g].x_advance;
    Glyphs glyphs{font, embedded ? &fonts_ : nullptr, embedded, per_unit, rtl};
    write_indices(piece.indices, glyphs, infos, positions, count, end - begin);
  }

  struct Glyphs {
    hb_font_t* font;
    const DocumentFonts* document;  // renumbers the glyphs of an embedded subset
    const EmbeddedFont* embedded;
    double per_unit;
    bool rtl;
  };

  // The glyphs in the text's order (shaping gives a right-to-left run in visual order), each
  // cluster of other than one UTF-16 unit and one glyph with its "(units:glyphs)" map.
  void write_indices(std::string& indices, const Glyphs& glyphs, const hb_glyph_info_t* infos,
                     const hb_glyph_position_t* positions, unsigned count, std::size_t characters) {
    auto at = [&](unsigned k) { return glyphs.rtl ? count - 1 - k : k; };
    for (unsigned k = 0; k < count;) {
      unsigned cluster = infos[at(k)].cluster;
      unsigned next = k + 1;
      while (next < count && infos[at(next)].cluster == cluster) ++next;
      std::size_t cluster_begin = k == 0 ? 0 : cluster;
      std::size_t cluster_end = next < count ? infos[at(next)].cluster : characters;
      std::int32_t units = s_.piece_units[cluster_end] - s_.piece_units[cluster_begin];
      unsigned glyph_count = next - k;
      for (unsigned j = k; j < next; ++j) {
        if (j != 0) indices.push_back(';');
        if (j == k && (units != 1 || glyph_count != 1)) {
          indices.push_back('(');
          append_integer(indices, units);
          indices.push_back(':');
          append_integer(indices, glyph_count);
          indices.push_back(')');
        }
        append_glyph(indices, glyphs, infos[at(j)].codepoint, positions[at(j)]);
      }
      k = next;
    }
  }

  // Index, then the advance where it is not the font's own, then the offsets where there are
  // some. Readers place a right-to-left glyph by its own advance, leftwards from the pen.
  static void append_glyph(std::string& indices, const Glyphs& glyphs, hb_codepoint_t glyph,
                           const hb_glyph_position_t& position) {
    append_integer(indices, glyphs.document ? glyphs.document->subset_glyph(*glyphs.embedded, glyph) : glyph);
    hb_position_t nominal = hb_font_get_glyph_h_advance(glyphs.font, glyph);
    hb_position_t u = glyphs.rtl ? position.x_advance - nominal - position.x_offset : position.x_offset;
    hb_position_t v = position.y_offset;
    bool advance = position.x_advance != nominal;
    if (!advance && u == 0 && v == 0) return;
    indices.push_back(',');
    if (advance) append_decimal(indices, position.x_advance * glyphs.per_unit);
    if (u == 0 && v == 0) return;
    indices.push_back(',');
    append_decimal(indices, u * glyphs.per_unit);
    if (v == 0) return;
    indices.push_back(',');
    append_decimal(indices, v * glyphs.per_unit);
  }

  std::string& out_;
  RunStyle style_;
  std::int64_t y_;
  Scratch& s_;
  const DocumentFonts& fonts_;
};

bool is_common(UScriptCode script) {
  return script == USCRIPT_COMMON || script == USCRIPT_INHERITED || script == USCRIPT_UNKNOWN;
}

UScriptCode looked_up_script(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
  return U_SUCCESS(status) ? script : USCRIPT_COMMON;
}

// The scripts of the first two planes, looked up once, as the classes above.
UScriptCode script_of(char32_t c) {
  static_assert(USCRIPT_CODE_LIMIT <= 256);
  static const std::vector<std::uint8_t> scripts = [] {
    std::vector<std::uint8_t> table(TABLED);
    for (char32_t c = 0; c < TABLED; ++c) table[c] = static_cast<std::uint8_t>(looked_up_script(c));
    return table;
  }();
  return c < TABLED ? static_cast<UScriptCode>(scripts[c]) : looked_up_script(c);
}

// Each character's font, one by one: its own, or for a mark, space or format character the one
// before it when that one has it (or hides it, for joiners and variation selectors).
void assign_each(Scratch& s, std::size_t begin, std::size_t end) {
  FontCatalog& catalog = FontCatalog::instance();
  FontId previous = begin > 0 ? s.fonts[begin - 1] : BASE_FONT;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = s.characters[i];
    bool stays = attaches(c) && (catalog.font(previous).coverage.has(c) || ignorable(c));
    s.fonts[i] = previous = stays ? previous : catalog.font_for(c);
  }
}

// A character of a script (marks among them) that must be drawn in one font with its run's
// other letters, not a space, digit or symbol that all scripts share.
bool is_letter(char32_t c) {
  if (ignorable(c)) return false;
  UScriptCode script = script_of(c);
  return script != USCRIPT_COMMON && script != USCRIPT_UNKNOWN;
}

// True when the font has the letters of characters [begin, end).
bool has_letters(const CodePointSet& coverage, const Scratch& s, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i)
    if (char32_t c = s.characters[i]; c >= 0x80 && !coverage.has(c) && is_letter(c)) return false;
  return true;
}

// One font for the letters of characters [begin, end), led by `letter`: the first of the
// letter's fonts, in fontconfig's order, that has them all; the base font when none has.
FontId font_covering(Scratch& s, char32_t letter, std::size_t begin, std::size_t end) {
  FontCatalog& catalog = FontCatalog::instance();
  // Mostly the letter's own font has them all.
  FontId first = catalog.font_for(letter);
  if (first != BASE_FONT && has_letters(catalog.font(first).coverage, s, begin, end)) return first;
  auto known = s.fonts_with.find(letter);
  if (known == s.fonts_with.end()) {
    if (s.fonts_with.size() >= 4096) s.fonts_with.clear();
    known = s.fonts_with.emplace(letter, catalog.fonts_with(letter)).first;
  }
  for (FontId font : known->second)
    if (has_letters(catalog.font(font).coverage, s, begin, end)) return font;
  return BASE_FONT;
}

// Characters [begin, end) in `font`, but for those it lacks, which take their own, and marks,
// spaces and joiners, which stay with the character before them where its font has them.
void fill_font(Scratch& s, std::size_t begin, std::size_t end, FontId font) {
  FontCatalog& catalog = FontCatalog::instance();
  const CodePointSet& coverage = catalog.font(font).coverage;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = s.characters[i];
    FontId previous = i > 0 ? s.fonts[i - 1] : font;
    if (attaches(c) && (catalog.font(previous).coverage.has(c) || ignorable(c)))
      s.fonts[i] = previous;
    else
      s.fonts[i] = coverage.has(c) ? font : catalog.font_for(c);
  }
}

// The fonts of a run of one script. Letters the base font has stay in it (characters it lacks
// among them are drawn one by one); other letters take one font for the whole run, else one for
// each word, so that they join and take their marks in one font.
void assign_script_run(Scratch& s, std::size_t begin, std::size_t end) {
  FontCatalog& catalog = FontCatalog::instance();
  bool base_has_all = true;
  char32_t letter = 0;
  for (std::size_t i = begin; i < end; ++i) {
    char32_t c = s.characters[i];
    if (catalog.base_has(c) || ignorable(c)) continue;
    base_has_all = false;
    if (!letter && !is_common(script_of(c))) letter = c;
  }
  if (base_has_all) return fill_font(s, begin, end, BASE_FONT);
  if (!letter) return assign_each(s, begin, end);
  if (FontId font = font_covering(s, letter, begin, end); font != BASE_FONT) return fill_font(s, begin, end, font);
  for (std::size_t word = begin; word < end;) {
    std::size_t next = word;
    while (next < end && s.characters[next] != ' ') ++next;
    while (next < end && s.characters[next] == ' ') ++next;
    char32_t own = 0;
    for (std::size_t i = word; i < next && !own; ++i)
      if (!catalog.base_has(s.characters[i]) && !is_common(script_of(s.characters[i]))) own = s.characters[i];
    FontId font = own ? font_covering(s, own, word, next) : BASE_FONT;
    if (font != BASE_FONT)
      fill_font(s, word, next, font);
    else
      assign_each(s, word, next);
    word = next;
  }
}

// Fonts by runs of one script; a character of no script of its own (a space, a digit, a mark)
// belongs to the run before it, or at the start to the one after it.
void assign_fonts(Scratch& s) {
  const std::size_t n = s.characters.size();
  s.fonts.assign(n, BASE_FONT);
  UScriptCode current = USCRIPT_COMMON;
  for (std::size_t i = 0; i < n && is_common(current); ++i)
    if (s.characters[i] >= 0x80 || (s.characters[i] | 0x20) - 'a' < 26) current = script_of(s.characters[i]);
  std::size_t begin = 0;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c = s.characters[i];
    UScriptCode script = c < 0x80 ? ((c | 0x20) - 'a' < 26 ? USCRIPT_LATIN : USCRIPT_COMMON) : script_of(c);
    if (is_common(script) || script == current) continue;
    assign_script_run(s, begin, i);
    begin = i;
    current = script;
  }
  assign_script_run(s, begin, n);
}

// The characters' fonts as measured, else found now.
void use_fonts(std::span<const FontRun> measured, Scratch& s) {
  s.fonts.clear();
  for (const FontRun& run : measured) s.fonts.insert(s.fonts.end(), run.length, run.font);
  if (s.fonts.size() != s.characters.size()) assign_fonts(s);
}

// Decodes the drawn text into characters and its lines' starts; true when it needs the bidi
// algorithm.
bool decode(const DrawnText& text, Scratch& s) {
  std::string_view paragraph = text.paragraph();
  s.characters.clear();
  s.line_starts.clear();
  s.characters.reserve(paragraph.size());
  bool bidi = false;
  std::size_t next_line = 0;
  for (std::size_t pos = 0; pos < paragraph.size();) {
    while (next_line < text.lines() && text.line_begin(next_line) <= pos) {
      s.line_starts.push_back(s.characters.size());
      ++next_line;
    }
    char32_t c = drawn_character(next_code_point(paragraph, pos));
    s.characters.push_back(c);
    bidi = bidi || needs_bidi(c);
  }
  while (s.line_starts.size() < text.lines()) s.line_starts.push_back(s.characters.size());
  return bidi;
}

// The character index of each line's end: its start and its length in characters.
std::size_t line_end(const DrawnText& text, const Scratch& s, std::size_t k) {
  // Lines are separated by one space; the last ends with the text.
  return k + 1 < text.lines() ? s.line_starts[k + 1] - 1 : s.characters.size();
}

// Runs the bidi algorithm once over the whole text.
void set_paragraph(Scratch& s, BaseDirection direction) {
  s.utf16.clear();
  s.utf16_at.clear();
  for (char32_t c : s.characters) {
    s.utf16_at.push_back(static_cast<std::int32_t>(s.utf16.size()));
    if (c > 0xFFFF) {
      s.utf16.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
      s.utf16.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      s.utf16.push_back(static_cast<UChar>(c));
    }
  }
  s.utf16_at.push_back(static_cast<std::int32_t>(s.utf16.size()));
  if (!s.bidi || !s.line) throw std::bad_alloc();
  UErrorCode status = U_ZERO_ERROR;
  UBiDiLevel paragraph = direction == BaseDirection::FromText ? UBIDI_DEFAULT_LTR : 0;
  ubidi_setPara(s.bidi, s.utf16.data(), static_cast<std::int32_t>(s.utf16.size()), paragraph, nullptr, &status);
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
}

// Calls `visit(begin, end, level)` for the bidi runs of characters [begin, end), one line of the
// text, in visual order, left to right.
template <class Visit>
void for_each_bidi_run(Scratch& s, bool bidi, std::size_t begin, std::size_t end, Visit&& visit) {
  if (!bidi || begin == end) {
    visit(begin, end, 0);
    return;
  }
  UErrorCode status = U_ZERO_ERROR;
  // A text of one line is ordered as it is (it may hold paragraph separators, which a line may not).
  UBiDi* line = s.bidi;
  if (begin != 0 || end != s.characters.size()) {
    ubidi_setLine(s.bidi, s.utf16_at[begin], s.utf16_at[end], s.line, &status);
    line = s.line;
  }
  std::int32_t runs = U_SUCCESS(status) ? ubidi_countRuns(line, &status) : 0;
  if (status == U_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
  if (U_FAILURE(status)) {
    visit(begin, end, 0);
    return;
  }
  auto character_at = [&](std::int32_t unit) {
    return static_cast<std::size_t>(std::lower_bound(s.utf16_at.begin(), s.utf16_at.end(), unit) - s.utf16_at.begin());
  };
  for (std::int32_t r = 0; r < runs; ++r) {
    std::int32_t start = 0, length = 0;
    ubidi_getVisualRun(line, r, &start, &length);
    std::int32_t unit = s.utf16_at[begin] + start;
    visit(character_at(unit), character_at(unit + length), int(ubidi_getLevelAt(line, start)));
  }
}

}  // namespace

void DrawnText::wrap_at(std::string_view text, std::span<const std::size_t> line_starts) {
  paragraph_.clear();
  line_ends_.clear();
  fonts_ = {};
  std::size_t line_begin = 0;
  for_each_line_at(
      text, line_starts,
      [&](std::string_view word) {
        if (paragraph_.size() > line_begin) paragraph_.push_back(' ');
        paragraph_.append(word);
      },
      [&] {
        line_ends_.push_back(paragraph_.size());
        paragraph_.push_back(' ');
        line_begin = paragraph_.size();
      });
  paragraph_.pop_back();  // the lines are one paragraph, a space between each two
}

void DrawnText::whole(std::string_view text) {
  fonts_ = {};
  paragraph_.assign(text);
  line_ends_.assign(1, paragraph_.size());
}

bool is_plain(std::string_view text) { return is_plain(text, FontCatalog::instance()); }

namespace {

void note_fonts(const Scratch& s, std::vector<FontId>& fonts, FontCharacters& drawn) {
  FontId last = BASE_FONT;
  CodePointSet* characters = nullptr;
  for (std::size_t i = 0; i < s.characters.size(); ++i) {
    FontId font = s.fonts[i];
    if (font == BASE_FONT) continue;
    if (font != last) {
      last = font;
      characters = &drawn.of_font(font);
      if (std::find(fonts.begin(), fonts.end(), font) == fonts.end()) fonts.push_back(font);
    }
    characters->add(s.characters[i]);
  }
}

}  // namespace

void note_text_fonts(const DrawnText& text, std::vector<FontId>& fonts, FontCharacters& drawn) {
  if (is_plain(text.paragraph())) return;
  Scratch& s = scratch();
  decode(text, s);
  assign_fonts(s);
  note_fonts(s, fonts, drawn);
}

void note_wrapped_text_fonts(std::string_view text, std::vector<FontId>& fonts, FontCharacters& drawn,
                             std::vector<FontRun>& runs) {
  if (is_plain(text)) return;
  Scratch& s = scratch();
  s.characters.clear();
  for_each_word(
      text,
      [&](std::string_view word) {
        if (!s.characters.empty()) s.characters.push_back(' ');
        for (std::size_t pos = 0; pos < word.size();)
          s.characters.push_back(drawn_character(next_code_point(word, pos)));
      },
      [] {});
  assign_fonts(s);
  note_fonts(s, fonts, drawn);
  for (FontId font : s.fonts)
    if (runs.empty() || runs.back().font != font || runs.back().length == UINT16_MAX)
      runs.push_back({1, font});
    else
      ++runs.back().length;
}

void append_text_glyphs(std::string& out, RunStyle style, std::int64_t x, std::int64_t y, std::int64_t line_height,
                        const DrawnText& text, std::size_t first, std::size_t last, BaseDirection direction,
                        const DocumentFonts& fonts) {
  last = std::min(last, text.lines());
  if (is_plain(text.paragraph())) {
    for (std::size_t k = first; k < last; ++k)
      append_plain_run(out, style, x, y + line_height * static_cast<std::int64_t>(k - first), text.line(k));
    return;
  }
  Scratch& s = scratch();
  bool bidi = decode(text, s);
  use_fonts(text.fonts(), s);
  s.run_fonts.resize(s.fonts.size());
  for (std::size_t i = 0; i < s.fonts.size(); ++i) s.run_fonts[i] = fonts.find(s.fonts[i]);
  if (bidi) set_paragraph(s, direction);
  for (std::size_t k = first; k < last; ++k) {
    std::int64_t baseline = y + line_height * static_cast<std::int64_t>(k - first);
    std::size_t begin = s.line_starts[k], end = line_end(text, s, k);
    if (begin == end) {
      append_plain_run(out, style, x, baseline, {});
      continue;
    }
    RunWriter writer(out, style, baseline, s, fonts);
    double pen = double(x);
    for_each_bidi_run(s, bidi, begin, end, [&](std::size_t run_begin, std::size_t run_end, int level) {
      // Pieces of one font, left to right: a right-to-left run's last piece comes first.
      std::vector<Run>& pieces = s.pieces;
      pieces.clear();
      for (std::size_t i = run_begin; i < run_end;) {
        std::size_t j = i + 1;
        while (j < run_end && s.run_fonts[j] == s.run_fonts[i]) ++j;
        pieces.push_back({i, j, s.run_fonts[i], level});
        i = j;
      }
      if (level % 2 == 1) std::reverse(pieces.begin(), pieces.end());
      for (const Run& piece : pieces) pen += writer.append(piece, pen);
    });
  }
}

}  // namespace parlevo::xps
