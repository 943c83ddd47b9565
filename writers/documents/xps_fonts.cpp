#include "writers/documents/xps_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <pango/pango.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <tuple>
#include <utility>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

namespace parlevo {

std::string_view xps_font_bytes();  // generated from the font file at build time

namespace xps {

namespace {

// The PDF writer's body family and message size: its fallback order is the one asked for.
constexpr const char* FAMILY = "Arial";
constexpr int LOOKUP_SIZE = 11;

// Fontconfig and HarfBuzz's subsetter crash or loop when an allocation fails inside them: they
// are entered only with this much to spare.
void ensure_room(std::size_t bytes) {
  static void* (*volatile allocate)(std::size_t) = std::malloc;  // not optimised away
  void* memory = allocate(bytes);
  if (!memory) throw std::bad_alloc();
  std::free(memory);
}
constexpr std::size_t FONTCONFIG_ROOM = std::size_t{16} << 20;
constexpr std::size_t SUBSET_ROOM = std::size_t{32} << 20;

// From the font file's table directory, which takes no allocation: a table HarfBuzz then finds
// empty was not read for want of memory.
bool has_table(hb_face_t* face, hb_tag_t tag) {
  hb_tag_t tags[32];
  for (unsigned start = 0;;) {
    unsigned count = 32;
    hb_face_get_table_tags(face, start, &count, tags);
    if (std::find(tags, tags + count, tag) != tags + count) return true;
    if (count < 32) return false;
    start += count;
  }
}

// HarfBuzz keeps what it could not allocate as empty for the face's life: a face found short
// here is not kept, and its font is made again next time.
void collect_coverage(hb_face_t* face, CodePointSet& coverage) {
  HbSetPtr unicodes(hb_set_create());
  hb_face_collect_unicodes(face, unicodes.get());
  if (!hb_set_allocation_successful(unicodes.get())) throw std::bad_alloc();
  if (hb_set_is_empty(unicodes.get()) && has_table(face, HB_TAG('c', 'm', 'a', 'p'))) throw std::bad_alloc();
  for (hb_codepoint_t c = HB_SET_VALUE_INVALID; hb_set_next(unicodes.get(), &c);)
    if (c <= CodePointSet::MAX) coverage.add(c);
}

void check_layout_tables(hb_face_t* face) {
  if (hb_face_get_glyph_count(face) == 0 && has_table(face, HB_TAG('m', 'a', 'x', 'p'))) throw std::bad_alloc();
  if (has_table(face, HB_TAG('G', 'S', 'U', 'B')) && !hb_ot_layout_has_substitution(face)) throw std::bad_alloc();
  if (has_table(face, HB_TAG('G', 'P', 'O', 'S')) && !hb_ot_layout_has_positioning(face)) throw std::bad_alloc();
}

// Outlines that XPS readers draw (TrueType or CFF), and a licence that lets a document carry it
// (OS/2 fsType not "restricted").
bool embeddable(hb_face_t* face) {
  if (hb_face_get_glyph_count(face) == 0) return false;
  if (!has_table(face, HB_TAG('g', 'l', 'y', 'f')) && !has_table(face, HB_TAG('C', 'F', 'F', ' '))) return false;
  hb_blob_t* os2 = hb_face_reference_table(face, HB_TAG('O', 'S', '/', '2'));
  unsigned length = 0;
  const char* data = hb_blob_get_data(os2, &length);
  if (length == 0 && has_table(face, HB_TAG('O', 'S', '/', '2'))) {
    hb_blob_destroy(os2);
    throw std::bad_alloc();
  }
  unsigned fs_type =
      length >= 10 ? (static_cast<unsigned char>(data[8]) << 8) | static_cast<unsigned char>(data[9]) : 0;
  hb_blob_destroy(os2);
  return (fs_type & 0x000E) != 0x0002;
}

std::string postscript_name(hb_face_t* face) {
  char name[128];
  unsigned size = sizeof name;
  if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name) == 0) return {};
  return std::string(name, size);
}

void open_font(CatalogFont& font, hb_blob_t* blob) {
  font.face.reset(hb_face_create(blob, static_cast<unsigned>(font.index)));
  if (font.face.get() == hb_face_get_empty()) throw std::bad_alloc();
  font.font.reset(hb_font_create(font.face.get()));
  if (font.font.get() == hb_font_get_empty()) throw std::bad_alloc();
  hb_font_make_immutable(font.font.get());
  collect_coverage(font.face.get(), font.coverage);
  check_layout_tables(font.face.get());
  font.postscript_name = postscript_name(font.face.get());
}

}  // namespace

void CodePointSet::merge(const CodePointSet& other) {
  for (std::size_t w = 0; w < WORDS; ++w) words_[w] |= other.words_[w];
}

struct FontCatalog::Lookup {
  std::map<std::string, FcFontSet*> sorted;  // by language: fontconfig's fonts for the family, best first
  std::map<std::pair<std::string, int>, std::uint16_t> by_file;  // UNKNOWN for a font not to use
  std::size_t count = 1;
};

namespace {

// The language Pango's itemizer gives a run of the character's script: the user's language where
// it is written in the script, else the script's sample language. A language that names no
// scripts (the C locale's) counts as not written in it, so that the choice does not hang on it.
std::string language_of(char32_t c) {
  auto script = static_cast<PangoScript>(g_unichar_get_script(static_cast<gunichar>(c)));
  PangoLanguage* language = pango_language_get_default();
  int scripts = 0;
  if (!pango_language_get_scripts(language, &scripts) || !pango_language_includes_script(language, script))
    if (PangoLanguage* sample = pango_script_get_sample_language(script)) language = sample;
  return language ? pango_language_to_string(language) : "";
}

// The fonts fontconfig offers for the PDF writer's family at its size in the language, in its
// order of preference, none left out (a colour font may stand before the one to take); null
// when it has none.
FcFontSet* sorted_fonts(const std::string& language) {
  ensure_room(FONTCONFIG_ROOM);
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) throw std::bad_alloc();
  bool made =
      FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(FAMILY)) &&
      FcPatternAddDouble(pattern, FC_SIZE, LOOKUP_SIZE) && FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR) &&
      FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN) &&
      FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL) &&
      (language.empty() || FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()))) &&
      FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  if (!made) {
    FcPatternDestroy(pattern);
    throw std::bad_alloc();
  }
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcFontSet* fonts = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result);
  FcPatternDestroy(pattern);
  if (!fonts && result == FcResultOutOfMemory) throw std::bad_alloc();
  return fonts;
}

}  // namespace

FontCatalog& FontCatalog::instance() {
  // Lives as long as the process: fontconfig's sorted fonts and the faces are costly to make again.
  static FontCatalog* catalog = new FontCatalog();
  return *catalog;
}

FontCatalog::FontCatalog() : cache_(new std::atomic<std::uint16_t>[CodePointSet::MAX + 1]), lookup_(new Lookup) {
  std::string_view bytes = xps_font_bytes();
  hb_blob_t* blob =
      hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  open_font(base_, blob);
  hb_blob_destroy(blob);
  if (hb_face_get_glyph_count(base_.face.get()) == 0) throw std::bad_alloc();  // HarfBuzz's inert face
  for (char32_t c = 0; c <= CodePointSet::MAX; ++c)
    cache_[c].store(c < 0x80 || base_.coverage.has(c) ? BASE_FONT : UNKNOWN, std::memory_order_relaxed);
  hb_font_t* font = base_.font.get();
  hb_codepoint_t space = 0;
  hb_font_get_nominal_glyph(font, ' ', &space);
  base_.coverage.for_each([&](char32_t c) {
    if (base_advances_.size() <= c) base_advances_.resize(c + std::size_t{1}, 0);
    hb_codepoint_t glyph = 0;
    hb_font_get_nominal_glyph(font, c, &glyph);
    base_advances_[c] = static_cast<std::uint16_t>(hb_font_get_glyph_h_advance(font, glyph));
  });
  for (char32_t c = 0; c < 0x20; ++c)
    base_advances_[c] = static_cast<std::uint16_t>(hb_font_get_glyph_h_advance(font, space));
}

FontId FontCatalog::look_up(char32_t c) {
  if (c > CodePointSet::MAX) return BASE_FONT;
  std::lock_guard lock(lookup_mutex_);
  if (std::uint16_t known = cache_[c].load(std::memory_order_relaxed); known != UNKNOWN) return known;
  Lookup& lookup = *lookup_;
  std::string language = language_of(c);
  auto sorted = lookup.sorted.find(language);
  if (sorted == lookup.sorted.end()) sorted = lookup.sorted.emplace(language, sorted_fonts(language)).first;
  if (!sorted->second) {  // no fonts at all
    cache_[c].store(BASE_FONT, std::memory_order_release);
    return BASE_FONT;
  }
  // The first font of that order that has the character and can be embedded: the one Pango
  // takes, unless that is a colour font.
  FontId found = BASE_FONT;
  for (int f = 0; f < sorted->second->nfont && found == BASE_FONT; ++f) {
    FcPattern* font = sorted->second->fonts[f];
    FcCharSet* characters = nullptr;
    FcBool colour = FcFalse;
    FcChar8* file = nullptr;
    int index = 0;
    if (FcPatternGetCharSet(font, FC_CHARSET, 0, &characters) != FcResultMatch ||
        !FcCharSetHasChar(characters, static_cast<FcChar32>(c)))
      continue;
    if ((FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) ||
        FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
      continue;
    FcPatternGetInteger(font, FC_INDEX, 0, &index);
    FontId id = catalog_id(reinterpret_cast<const char*>(file), index & 0xFFFF);
    if (id != UNKNOWN && this->font(id).coverage.has(c)) found = id;
  }
  cache_[c].store(found, std::memory_order_release);
  return found;
}

std::uint16_t FontCatalog::catalog_id(const std::string& path, int index) {
  Lookup& lookup = *lookup_;
  if (auto known = lookup.by_file.find({path, index}); known != lookup.by_file.end()) return known->second;
  if (path.empty() || lookup.count >= MAX_FONTS) return UNKNOWN;
  // A file that opens but cannot be mapped is one memory is short for.
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
  if (!blob) {
    if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
      std::fclose(file);
      throw std::bad_alloc();
    }
    lookup.by_file.emplace(std::pair{path, index}, UNKNOWN);
    return UNKNOWN;
  }
  auto font = std::make_unique<CatalogFont>();
  font->path = path;
  font->index = index;
  try {
    open_font(*font, blob);
  } catch (...) {
    hb_blob_destroy(blob);
    throw;
  }
  hb_blob_destroy(blob);
  std::uint16_t id = UNKNOWN;
  if (embeddable(font->face.get())) {
    id = static_cast<FontId>(lookup.count);
    fonts_[id].store(font.get(), std::memory_order_release);
  }
  lookup.by_file.emplace(std::pair{path, index}, id);
  if (id != UNKNOWN) {
    ++lookup.count;
    font.release();
  }
  return id;
}

bool attaches_to_previous(char32_t c) {
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR: return true;
    default: return is_default_ignorable(c);
  }
}

bool is_default_ignorable(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

namespace {

// Characters a subset maps: those the font draws for itself, those that stay with the font
// before them when it has them, and the space, which shaping puts in place of invisible ones.
void add_subset_characters(hb_set_t* characters, FontId id, const CatalogFont& font, const CodePointSet& used) {
  FontCatalog& catalog = FontCatalog::instance();
  hb_set_add(characters, ' ');
  used.for_each([&](char32_t c) {
    if (catalog.font_for(c) == id || (font.coverage.has(c) && attaches_to_previous(c))) hb_set_add(characters, c);
  });
}

std::string part_name(std::size_t number, const CatalogFont& font) {
  std::string name = "Resources/Fonts/" + std::to_string(number) + "-";
  for (char c : font.postscript_name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name.push_back(c);
  return name + ".ttf";
}

// A subset of `glyphs` and of the characters in `characters` that keeps glyph indices; null when
// the subsetter refuses the font.
hb_blob_t* subset_blob(hb_face_t* face, const hb_set_t* glyphs, const hb_set_t* characters) {
  hb_blob_t* source = hb_face_reference_blob(face);
  std::size_t size = hb_blob_get_length(source);
  hb_blob_destroy(source);
  ensure_room(SUBSET_ROOM + 2 * size);
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) throw std::bad_alloc();
  hb_subset_input_set_flags(input, HB_SUBSET_FLAGS_RETAIN_GIDS);
  hb_set_union(hb_subset_input_glyph_set(input), glyphs);
  hb_set_union(hb_subset_input_unicode_set(input), characters);
  hb_face_t* subset = hb_subset_or_fail(face, input);
  hb_subset_input_destroy(input);
  if (!subset) return nullptr;
  hb_blob_t* blob = hb_face_reference_blob(subset);
  hb_face_destroy(subset);
  if (hb_blob_get_length(blob) == 0) {
    hb_blob_destroy(blob);
    return nullptr;
  }
  return blob;
}

}  // namespace

// Per worker, a bit per glyph of each embedded font.
struct DocumentFonts::Glyphs {
  explicit Glyphs(std::size_t fonts) : per_worker(std::vector<std::vector<std::uint64_t>>(fonts)) {}
  tbb::enumerable_thread_specific<std::vector<std::vector<std::uint64_t>>> per_worker;
};

DocumentFonts::DocumentFonts() : glyphs_(std::make_unique<Glyphs>(0)) {}
DocumentFonts::DocumentFonts(DocumentFonts&&) noexcept = default;
DocumentFonts& DocumentFonts::operator=(DocumentFonts&&) noexcept = default;
DocumentFonts::~DocumentFonts() = default;

DocumentFonts DocumentFonts::choose(std::vector<FontId> ids) {
  FontCatalog& catalog = FontCatalog::instance();
  std::erase(ids, BASE_FONT);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // Parts in the order of the font files, so the same export gives the same package.
  std::sort(ids.begin(), ids.end(), [&](FontId a, FontId b) {
    return std::tie(catalog.font(a).path, catalog.font(a).index) <
           std::tie(catalog.font(b).path, catalog.font(b).index);
  });
  DocumentFonts fonts;
  for (FontId id : ids) {
    EmbeddedFont font;
    font.id = id;
    font.slot = fonts.embedded_.size();
    font.source = &catalog.font(id);
    font.part = part_name(font.slot + 1, *font.source);
    font.uri = "/" + font.part;
    if (fonts.slot_.size() <= id) fonts.slot_.resize(id + std::size_t{1}, -1);
    fonts.slot_[id] = static_cast<std::int32_t>(font.slot);
    fonts.embedded_.push_back(std::move(font));
  }
  fonts.glyphs_ = std::make_unique<Glyphs>(fonts.embedded_.size());
  return fonts;
}

std::vector<std::uint64_t>& DocumentFonts::glyphs_of(const EmbeddedFont& font) const {
  return glyphs_->per_worker.local()[font.slot];
}

std::vector<std::expected<std::string, std::string>> DocumentFonts::subsets(const CodePointSet& used) const {
  std::vector<std::expected<std::string, std::string>> subsets(embedded_.size());
  tbb::parallel_for(std::size_t{0}, embedded_.size(), [&](std::size_t slot) {
    const EmbeddedFont& font = embedded_[slot];
    HbSetPtr glyphs(hb_set_create()), characters(hb_set_create());
    hb_set_add(glyphs.get(), 0);
    glyphs_->per_worker.combine_each([&](const std::vector<std::vector<std::uint64_t>>& worker) {
      const std::vector<std::uint64_t>& bits = worker[slot];
      for (std::size_t w = 0; w < bits.size(); ++w)
        for (std::uint64_t word = bits[w]; word; word &= word - 1)
          hb_set_add(glyphs.get(),
                     static_cast<hb_codepoint_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(word))));
    });
    add_subset_characters(characters.get(), font.id, *font.source, used);
    if (!hb_set_allocation_successful(glyphs.get()) || !hb_set_allocation_successful(characters.get()))
      throw std::bad_alloc();
    hb_blob_t* blob = subset_blob(font.source->face.get(), glyphs.get(), characters.get());
    if (!blob) {
      subsets[slot] = std::unexpected("the font " + font.source->path + " could not be subset for embedding");
      return;
    }
    unsigned length = 0;
    const char* data = hb_blob_get_data(blob, &length);
    subsets[slot] = std::string(data, length);
    hb_blob_destroy(blob);
  });
  return subsets;
}

}  // namespace xps
}  // namespace parlevo
