#include "writers/documents/typeset_shape.hpp"

#include <pango/pangofc-font.h>

#include <algorithm>
#include <mutex>

namespace parlevo {

namespace {

// Pango measures a font's approximate character width once per font and language, when a
// layout first needs it, and breaks lines by it. It measures by laying out a sample text under
// a process-wide recursion guard: a measurement that starts while another runs (on another
// thread, or for a font that sample falls back to) is skipped and leaves zero for good, and the
// lines then depend on which worker met which font first. So the fonts a text will take are
// measured before it is laid out, by one thread at a time, the fonts of a font's sample before
// the font itself; layouts then only read measures.
std::mutex& measuring() {
  static std::mutex mutex;
  return mutex;
}

// Texts of these characters take only the fonts measured when a shaper starts.
bool is_plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\n' || c == '\t'; });
}
constexpr std::string_view PLAIN_SAMPLE =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~\u2026";
// What Pango lays out besides the language's sample text to measure a font.
constexpr std::string_view DIGITS = "0123456789";

LayoutPtr share_layout(PangoLayout* layout) {
  return LayoutPtr(layout, [](PangoLayout* l) { g_object_unref(l); });
}

// The direction a layout finds for a text: Pango's own test, deprecated for callers but still
// the one its layouts use, so the fonts found here are the layout's.
PangoDirection layout_direction(const char* text, int length) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  PangoDirection direction = pango_find_base_dir(text, length);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return direction;
}

// The fonts and languages Pango's itemisation gives the text, paragraph by paragraph and in each
// paragraph's direction as a layout itemises it (the direction decides which run a space joins,
// and so its font).
void itemised_fonts(PangoContext* context, std::string_view text, const PangoFontDescription* font,
                    PangoAttrList* attributes, bool auto_direction, FontRefs& out) {
  PangoAttrList* list = attributes ? pango_attr_list_copy(attributes) : pango_attr_list_new();
  pango_attr_list_insert_before(list, pango_attr_font_desc_new(font));
  PangoDirection direction = pango_context_get_base_dir(context);
  if (auto_direction) {
    PangoDirection found = layout_direction(text.data(), int(text.size()));
    if (found != PANGO_DIRECTION_NEUTRAL) direction = found;
  }
  for (std::size_t start = 0; start < text.size();) {
    int end = 0, next = 0;
    pango_find_paragraph_boundary(text.data() + start, int(text.size() - start), &end, &next);
    if (auto_direction) {
      PangoDirection found = layout_direction(text.data() + start, end);
      if (found != PANGO_DIRECTION_NEUTRAL) direction = found;
    }
    GList* items = pango_itemize_with_base_dir(context, direction, text.data(), int(start), end, list, nullptr);
    for (GList* l = items; l; l = l->next) {
      auto* item = static_cast<PangoItem*>(l->data);
      if (item->analysis.font)
        out.emplace_back(GObjectPtr<PangoFont>(PANGO_FONT(g_object_ref(item->analysis.font))), item->analysis.language);
      pango_item_free(item);
    }
    g_list_free(items);
    if (next <= 0) break;
    start += std::size_t(next);
  }
  pango_attr_list_unref(list);
}

// A skipped measurement leaves zero; a measurement that ran gives the sample's width.
bool measured_well(PangoFont* font, PangoLanguage* language) {
  PangoFontMetrics* metrics = pango_font_get_metrics(font, language);
  bool well = pango_font_metrics_get_approximate_char_width(metrics) > 0;
  pango_font_metrics_unref(metrics);
  return well;
}

// Where Pango's measuring of fonts falls back in a circle (a script's font lacking the sample's
// hyphen, the hyphen's font lacking the script), one of them is measured inside another and left
// at zero. The order below puts the same ones first on every worker, whatever each met first.
struct MeasuringOrder {
  std::vector<FontKey> order;   // measured one after the other
  std::vector<FontKey> nested;  // measured inside the font before them: zero
};

// A name for the order: the font's file, face and size, and the language. Two fonts of one name
// are one font: Pango keeps a font per pattern.
std::string sort_name(FontKey key) {
  std::string name;
  if (PANGO_IS_FC_FONT(key.first)) {
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_PIXEL_SIZE, FC_SIZE, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                                            FC_EMBOLDEN, FC_MATRIX, nullptr);
    FcPattern* filtered = FcPatternFilter(pango_fc_font_get_pattern(PANGO_FC_FONT(key.first)), objects);
    FcChar8* text = FcNameUnparse(filtered);
    name = reinterpret_cast<const char*>(text);
    FcStrFree(text);
    FcPatternDestroy(filtered);
    FcObjectSetDestroy(objects);
  }
  return name + "|" + (key.second ? pango_language_to_string(key.second) : "");
}

// Tarjan's strongly connected components of the graph, each after the components it needs.
class Components {
 public:
  explicit Components(const FontGraph& graph) : graph_(graph) {
    for (const auto& [key, needs] : graph_.needs)
      if (!index_.contains(key)) visit(key);
  }
  std::vector<std::vector<FontKey>> found;

 private:
  void visit(FontKey key) {
    index_[key] = low_[key] = next_++;
    stack_.push_back(key);
    on_stack_.insert(key);
    for (FontKey need : graph_.needs.at(key)) {
      if (!graph_.needs.contains(need)) continue;
      if (!index_.contains(need)) {
        visit(need);
        low_[key] = std::min(low_[key], low_[need]);
      } else if (on_stack_.contains(need)) {
        low_[key] = std::min(low_[key], index_[need]);
      }
    }
    if (low_[key] != index_[key]) return;
    std::vector<FontKey> component;
    FontKey member;
    do {
      member = stack_.back();
      stack_.pop_back();
      on_stack_.erase(member);
      component.push_back(member);
    } while (member != key);
    found.push_back(std::move(component));
  }

  const FontGraph& graph_;
  std::map<FontKey, int> index_, low_;
  std::vector<FontKey> stack_;
  std::set<FontKey> on_stack_;
  int next_ = 0;
};

// Within a component: a font whose fallbacks are done, else the first by name, whose fallbacks
// that are not done are then measured inside it.
void order_component(std::vector<FontKey> members, const FontGraph& graph, std::set<FontKey>& done,
                     MeasuringOrder& out) {
  std::vector<std::pair<std::string, FontKey>> named;
  for (FontKey member : members) named.emplace_back(sort_name(member), member);
  std::sort(named.begin(), named.end());
  auto undone = [&](FontKey key) { return graph.needs.contains(key) && !done.contains(key); };
  while (true) {
    std::erase_if(named, [&](const auto& member) { return done.contains(member.second); });
    if (named.empty()) return;
    auto ready = std::find_if(named.begin(), named.end(), [&](const auto& member) {
      const auto& needs = graph.needs.at(member.second);
      return std::none_of(needs.begin(), needs.end(), undone);
    });
    FontKey next = (ready != named.end() ? *ready : named.front()).second;
    out.order.push_back(next);
    done.insert(next);
    for (FontKey need : graph.needs.at(next)) {
      if (!undone(need)) continue;
      out.nested.push_back(need);
      done.insert(need);
    }
  }
}

MeasuringOrder measuring_order(const FontGraph& graph) {
  MeasuringOrder out;
  std::set<FontKey> done;
  for (auto& component : Components(graph).found) order_component(std::move(component), graph, done, out);
  return out;
}

}  // namespace

std::string valid_text(std::string_view text) {
  if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return std::string(text);
  char* valid = g_utf8_make_valid(text.data(), gssize(text.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

Shaper::Shaper(std::string_view family, std::string_view language, double size, std::initializer_list<double> sizes)
    : family_(family), language_(language), size_(size), sizes_(sizes) {
  start();
}

void Shaper::restart() {
  measured_.clear();
  kept_.clear();
  spoiled_ = false;
  context_.reset();
  map_.reset();
  start();
}

void Shaper::start() {
  map_.reset(pango_ft2_font_map_new());
  context_.reset(pango_font_map_create_context(map_.get()));
  font_.reset(pango_font_description_new());
  // 72 dpi: one Pango point is one PDF point. Unrounded positions: PDF pages scale.
  pango_ft2_font_map_set_resolution(PANGO_FT2_FONT_MAP(map_.get()), 72, 72);
  pango_context_set_round_glyph_positions(context_.get(), FALSE);
  // Left to right unless a paragraph's own text says otherwise (auto direction).
  pango_context_set_base_dir(context_.get(), PANGO_DIRECTION_LTR);
  pango_context_set_language(context_.get(), pango_language_from_string(language_.c_str()));
  pango_font_description_set_family(font_.get(), family_.c_str());
  pango_font_description_set_size(font_.get(), int(size_ * PANGO_SCALE));

  // The fonts of plain texts, and of empty lines, in every size and weight.
  FontRefs fonts;
  for (double each : sizes_) {
    for (PangoWeight weight : {PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_BOLD}) {
      std::unique_ptr<PangoFontDescription, FontFree> font(pango_font_description_copy(font_.get()));
      pango_font_description_set_size(font.get(), int(each * PANGO_SCALE));
      pango_font_description_set_weight(font.get(), weight);
      itemised_fonts(context_.get(), PLAIN_SAMPLE, font.get(), nullptr, false, fonts);
      if (PangoFont* empty = pango_context_load_font(context_.get(), font.get()))
        fonts.emplace_back(GObjectPtr<PangoFont>(empty), pango_context_get_language(context_.get()));
    }
  }
  FontGraph graph;
  for (const auto& [font, language] : fonts) collect({font.get(), language}, graph);
  measure(graph);
}

LayoutPtr Shaper::layout(std::string_view text, double size, double width, bool auto_direction) {
  PangoLayout* layout = pango_layout_new(context_.get());
  PangoFontDescription* font = pango_font_description_copy_static(font_.get());
  pango_font_description_set_size(font, int(size * PANGO_SCALE));
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_auto_dir(layout, auto_direction);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_width(layout, width < 0 ? -1 : int(width * PANGO_SCALE));
  std::string valid = valid_text(text);
  pango_layout_set_text(layout, valid.data(), int(valid.size()));
  // Words broken at the line end get no hyphen: the text reads and copies as it was written.
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_insert_hyphens_new(FALSE));
  pango_layout_set_attributes(layout, attributes);
  pango_attr_list_unref(attributes);
  return share_layout(layout);
}

void Shaper::settle(std::initializer_list<PangoLayout*> layouts) {
  FontRefs fonts;
  for (PangoLayout* layout : layouts) {
    std::string_view text = pango_layout_get_text(layout);
    if (is_plain(text)) continue;
    itemised_fonts(context_.get(), text, pango_layout_get_font_description(layout), pango_layout_get_attributes(layout),
                   pango_layout_get_auto_dir(layout), fonts);
  }
  FontGraph graph;
  for (const auto& [font, language] : fonts) collect({font.get(), language}, graph);
  measure(graph);
}

// Adds the font and the fonts that Pango's measuring of it falls back to. Pango measures on a new
// context of the font's map in the language, laying out the language's sample text and the
// digits in the font's description at its absolute size.
void Shaper::collect(FontKey key, FontGraph& graph) {
  if (measured_.contains(key) || graph.needs.contains(key)) return;
  std::vector<FontKey>& needs = graph.needs[key];
  graph.kept.emplace_back(PANGO_FONT(g_object_ref(key.first)));
  GObjectPtr<PangoContext> context(pango_font_map_create_context(map_.get()));
  pango_context_set_language(context.get(), key.second);
  std::unique_ptr<PangoFontDescription, FontFree> description(pango_font_describe_with_absolute_size(key.first));
  FontRefs fallbacks;
  for (std::string_view sample : {std::string_view(pango_language_get_sample_string(key.second)), DIGITS})
    itemised_fonts(context.get(), sample, description.get(), nullptr, true, fallbacks);
  for (auto& [font, language] : fallbacks) {
    FontKey need{font.get(), language};
    if (need != key && std::find(needs.begin(), needs.end(), need) == needs.end()) needs.push_back(need);
    graph.kept.push_back(std::move(font));
  }
  for (std::size_t i = 0; i < needs.size(); ++i) collect(needs[i], graph);
}

void Shaper::measure(const FontGraph& graph) {
  if (graph.needs.empty()) return;
  MeasuringOrder plan = measuring_order(graph);
  std::lock_guard alone(measuring());
  for (FontKey key : plan.order) {
    spoiled_ = spoiled_ || !measured_well(key.first, key.second);
    remember(key);
  }
  for (FontKey key : plan.nested) remember(key);
}

void Shaper::remember(FontKey key) {
  if (measured_.insert(key).second) kept_.emplace_back(PANGO_FONT(g_object_ref(key.first)));
}

bool Shaper::sound(std::initializer_list<PangoLayout*> layouts) {
  return !spoiled_ && std::all_of(layouts.begin(), layouts.end(), [&](PangoLayout* l) { return sound(l); });
}

// A font the layout took unmeasured was measured while it was laid out, perhaps at the same time
// as another; kept when that measure came out well.
bool Shaper::sound(PangoLayout* layout) {
  for (GSList* lines = pango_layout_get_lines_readonly(layout); lines; lines = lines->next) {
    for (GSList* runs = static_cast<PangoLayoutLine*>(lines->data)->runs; runs; runs = runs->next) {
      const PangoAnalysis& analysis = static_cast<PangoGlyphItem*>(runs->data)->item->analysis;
      if (!analysis.font || measured_.contains({analysis.font, analysis.language})) continue;
      std::lock_guard alone(measuring());
      if (!measured_well(analysis.font, analysis.language)) return false;
      remember({analysis.font, analysis.language});
    }
  }
  return true;
}

}  // namespace parlevo
