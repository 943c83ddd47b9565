#include "writers/documents/xps_fonts.hpp"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb-subset.h>
#include <pango/pango.h>
#include <unicode/unorm2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <tuple>
#include <utility>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "writers/documents/typeset.hpp"

namespace parlevo {

std::string_view xps_font_bytes();  // generated from the font file at build time

namespace xps {

namespace {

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

// The language Pango's itemizer gives a run of the character's script in a document of the PDF
// writer's language: that language where it is written in the script, else the script's sample
// language.
std::string language_of(char32_t c) {
  auto script = static_cast<PangoScript>(g_unichar_get_script(static_cast<gunichar>(c)));
  PangoLanguage* language = pango_language_from_string(TYPESET_LANGUAGE.data());
  if (!pango_language_includes_script(language, script))
    if (PangoLanguage* sample = pango_script_get_sample_language(script)) language = sample;
  return pango_language_to_string(language);
}

// The fonts fontconfig offers for the PDF writer's family at its size in the language, in its
// order of preference, none left out (a colour font may stand before the one to take); null
// when it has none.
FcFontSet* sorted_fonts(const std::string& language) {
  ensure_room(FONTCONFIG_ROOM);
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) throw std::bad_alloc();
  bool made = FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(TYPESET_FONT_FAMILY.data())) &&
              FcPatternAddDouble(pattern, FC_SIZE, TYPESET_BODY_SIZE) &&
              FcPatternAddInteger(pattern, FC_WEIGHT, FC_WEIGHT_REGULAR) &&
              FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN) &&
              FcPatternAddInteger(pattern, FC_WIDTH, FC_WIDTH_NORMAL) &&
              FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str())) &&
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

FcFontSet* FontCatalog::sorted_fonts_for(char32_t c) {
  Lookup& lookup = *lookup_;
  std::string language = language_of(c);
  auto sorted = lookup.sorted.find(language);
  if (sorted != lookup.sorted.end()) return sorted->second;
  FcFontSet* fonts = sorted_fonts(language);
  try {
    lookup.sorted.emplace(language, fonts);
  } catch (...) {
    if (fonts) FcFontSetDestroy(fonts);
    throw;
  }
  return fonts;
}

std::uint16_t FontCatalog::usable_font(FcPattern* font, const char32_t* characters, std::size_t count) {
  FcCharSet* charset = nullptr;
  FcBool colour = FcFalse;
  FcChar8* file = nullptr;
  int index = 0;
  if (FcPatternGetCharSet(font, FC_CHARSET, 0, &charset) != FcResultMatch) return UNKNOWN;
  for (std::size_t i = 0; i < count; ++i)
    if (!FcCharSetHasChar(charset, static_cast<FcChar32>(characters[i]))) return UNKNOWN;
  if ((FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) ||
      FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
    return UNKNOWN;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  std::uint16_t id = catalog_id(reinterpret_cast<const char*>(file), index & 0xFFFF);
  if (id == UNKNOWN) return UNKNOWN;
  const CodePointSet& coverage = this->font(id).coverage;
  return std::all_of(characters, characters + count, [&](char32_t c) { return coverage.has(c); }) ? id : UNKNOWN;
}

FontId FontCatalog::look_up(char32_t c) {
  if (c > CodePointSet::MAX) return BASE_FONT;
  std::lock_guard lock(lookup_mutex_);
  if (std::uint16_t known = cache_[c].load(std::memory_order_relaxed); known != UNKNOWN) return known;
  // The first font of that order that has the character and can be embedded: the one Pango
  // takes, unless that is a colour font.
  FontId found = BASE_FONT;
  if (FcFontSet* sorted = sorted_fonts_for(c))
    for (int f = 0; f < sorted->nfont && found == BASE_FONT; ++f)
      if (std::uint16_t id = usable_font(sorted->fonts[f], &c, 1); id != UNKNOWN) found = id;
  cache_[c].store(found, std::memory_order_release);
  return found;
}

std::vector<FontId> FontCatalog::fonts_with(char32_t letter) {
  std::vector<FontId> fonts;
  if (letter > CodePointSet::MAX) return fonts;
  std::lock_guard lock(lookup_mutex_);
  if (FcFontSet* sorted = sorted_fonts_for(letter))
    for (int f = 0; f < sorted->nfont; ++f)
      if (std::uint16_t id = usable_font(sorted->fonts[f], &letter, 1);
          id != UNKNOWN && std::find(fonts.begin(), fonts.end(), id) == fonts.end())
        fonts.push_back(id);
  return fonts;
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

// What shaping may draw a character with besides its own glyph: the parts of its canonical
// decomposition, its mirror image in right-to-left text, and the vowel sign that Khmer and
// Sinhala split vowels are drawn with before the letter.
void add_shaping_forms(char32_t c, std::vector<char32_t>& forms) {
  forms.push_back(c);
  forms.push_back(static_cast<char32_t>(u_charMirror(static_cast<UChar32>(c))));
  if (c == 0x17BE || c == 0x17BF || c == 0x17C0 || c == 0x17C4 || c == 0x17C5) forms.push_back(0x17C1);
  if (c == 0x0DDA || c == 0x0DDC || c == 0x0DDD || c == 0x0DDE) forms.push_back(0x0DD9);
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfd = unorm2_getNFDInstance(&status);
  UChar parts[32];
  std::int32_t length =
      U_SUCCESS(status) ? unorm2_getDecomposition(nfd, static_cast<UChar32>(c), parts, 32, &status) : 0;
  for (std::int32_t i = 0; U_SUCCESS(status) && i < length;) {
    UChar32 part;
    U16_NEXT(parts, i, length, part);
    forms.push_back(static_cast<char32_t>(part));
  }
}

// Characters a subset maps: those the font draws with the forms shaping may draw them with, the
// space, which shaping puts in place of invisible characters, and the dotted circle it puts
// before a mark with no letter.
void add_subset_characters(hb_set_t* characters, const CatalogFont& font, const CodePointSet& drawn) {
  for (char32_t c : {U' ', U'\u25CC'})
    if (font.coverage.has(c)) hb_set_add(characters, c);
  std::vector<char32_t> forms;
  drawn.for_each([&](char32_t c) {
    forms.clear();
    add_shaping_forms(c, forms);
    for (char32_t form : forms)
      if (font.coverage.has(form)) hb_set_add(characters, form);
  });
}

std::string part_name(std::size_t number, const CatalogFont& font) {
  std::string name = "Resources/Fonts/" + std::to_string(number) + "-";
  for (char c : font.postscript_name)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
      name.push_back(c);
  return name + ".ttf";
}

std::size_t font_file_size(hb_face_t* face) {
  hb_blob_t* blob = hb_face_reference_blob(face);
  std::size_t size = hb_blob_get_length(blob);
  hb_blob_destroy(blob);
  return size;
}

struct PlanFree {
  void operator()(hb_subset_plan_t* plan) const { hb_subset_plan_destroy(plan); }
};

}  // namespace

// Per embedded font, the plan of its subset and its glyph numbers by the whole font's.
struct DocumentFonts::Plans {
  struct Plan {
    std::unique_ptr<hb_subset_plan_t, PlanFree> plan;
    std::vector<std::uint32_t> numbers;  // NONE for a glyph not in the subset
    mutable std::atomic<bool> lost{false};
  };
  static constexpr std::uint32_t NONE = 0xFFFFFFFF;
  explicit Plans(std::size_t fonts) : by_slot(fonts) {}
  std::vector<Plan> by_slot;
};

namespace {

std::atomic<std::uint64_t> documents{0};

// The plan of the font's subset for the characters; null when the subsetter refuses the font.
hb_subset_plan_t* plan_subset(const CatalogFont& font, const CodePointSet& drawn) {
  ensure_room(SUBSET_ROOM + 2 * font_file_size(font.face.get()));
  hb_subset_input_t* input = hb_subset_input_create_or_fail();
  if (!input) throw std::bad_alloc();
  // Every layout feature: shaping may take any of them, and the subset keeps what they reach.
  hb_set_t* features = hb_subset_input_set(input, HB_SUBSET_SETS_LAYOUT_FEATURE_TAG);
  hb_set_clear(features);
  hb_set_invert(features);
  hb_set_t* characters = hb_subset_input_unicode_set(input);
  add_subset_characters(characters, font, drawn);
  // Runs carry their glyphs' positions: the subset needs no kerning or positioning of its own.
  hb_set_t* dropped = hb_subset_input_set(input, HB_SUBSET_SETS_DROP_TABLE_TAG);
  for (hb_tag_t table : {HB_TAG('G', 'P', 'O', 'S'), HB_TAG('k', 'e', 'r', 'n')}) hb_set_add(dropped, table);
  if (!hb_set_allocation_successful(characters)) {
    hb_subset_input_destroy(input);
    throw std::bad_alloc();
  }
  hb_subset_plan_t* plan = hb_subset_plan_create_or_fail(font.face.get(), input);
  hb_subset_input_destroy(input);
  return plan;
}

}  // namespace

DocumentFonts::DocumentFonts() : plans_(std::make_unique<Plans>(0)) {}
DocumentFonts::DocumentFonts(DocumentFonts&&) noexcept = default;
DocumentFonts& DocumentFonts::operator=(DocumentFonts&&) noexcept = default;
DocumentFonts::~DocumentFonts() = default;

DocumentFonts DocumentFonts::choose(std::vector<FontId> ids, const FontCharacters& drawn) {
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
  fonts.serial_ = ++documents;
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
  fonts.plans_ = std::make_unique<Plans>(fonts.embedded_.size());
  std::vector<std::string> failures(fonts.embedded_.size());
  tbb::parallel_for(std::size_t{0}, fonts.embedded_.size(), [&](std::size_t slot) {
    const CatalogFont& source = *fonts.embedded_[slot].source;
    Plans::Plan& plan = fonts.plans_->by_slot[slot];
    const CodePointSet* characters = drawn.of(fonts.embedded_[slot].id);
    plan.plan.reset(plan_subset(source, characters ? *characters : CodePointSet()));
    if (!plan.plan) {
      failures[slot] = "the font " + source.path + " could not be subset for embedding";
      return;
    }
    const hb_map_t* new_to_old = hb_subset_plan_new_to_old_glyph_mapping(plan.plan.get());
    plan.numbers.assign(hb_face_get_glyph_count(source.face.get()), Plans::NONE);
    for (unsigned glyph = 0, count = hb_map_get_population(new_to_old); glyph < count; ++glyph)
      if (hb_codepoint_t old = hb_map_get(new_to_old, glyph); old < plan.numbers.size()) plan.numbers[old] = glyph;
  });
  for (const std::string& failure : failures)
    if (fonts.failure_.empty()) fonts.failure_ = failure;
  return fonts;
}

hb_codepoint_t DocumentFonts::subset_glyph(const EmbeddedFont& font, hb_codepoint_t glyph) const {
  const Plans::Plan& plan = plans_->by_slot[font.slot];
  if (glyph < plan.numbers.size() && plan.numbers[glyph] != Plans::NONE) return plan.numbers[glyph];
  plan.lost.store(true, std::memory_order_relaxed);
  return 0;
}

std::vector<std::expected<std::string, std::string>> DocumentFonts::subsets() const {
  std::vector<std::expected<std::string, std::string>> subsets(embedded_.size());
  tbb::parallel_for(std::size_t{0}, embedded_.size(), [&](std::size_t slot) {
    const EmbeddedFont& font = embedded_[slot];
    const Plans::Plan& plan = plans_->by_slot[slot];
    if (plan.lost.load(std::memory_order_relaxed)) {
      subsets[slot] = std::unexpected("the font " + font.source->path + " lacks a glyph its text was shaped with");
      return;
    }
    ensure_room(SUBSET_ROOM + 2 * font_file_size(font.source->face.get()));
    hb_face_t* subset = hb_subset_plan_execute_or_fail(plan.plan.get());
    hb_blob_t* blob = subset ? hb_face_reference_blob(subset) : nullptr;
    if (subset) hb_face_destroy(subset);
    unsigned length = 0;
    const char* data = blob ? hb_blob_get_data(blob, &length) : nullptr;
    if (length == 0) {
      if (blob) hb_blob_destroy(blob);
      subsets[slot] = std::unexpected("the font " + font.source->path + " could not be subset for embedding");
      return;
    }
    subsets[slot] = std::string(data, length);
    hb_blob_destroy(blob);
  });
  return subsets;
}

}  // namespace xps
}  // namespace parlevo
