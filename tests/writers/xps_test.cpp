#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>
#include <hb-ot.h>
#include <hb.h>
#include <pango/pangofc-font.h>
#include <tbb/task_arena.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tests/writers/package_reading.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/documents/typeset.hpp"
#include "writers/documents/typeset_shape.hpp"
#include "writers/internals.hpp"
#include "writers/wrapping.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view PAGE_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedPage Width=\"816\" Height=\"1056\" "
    "xmlns=\"http://schemas.microsoft.com/xps/2005/06\" xml:lang=\"en-US\"><Canvas RenderTransform=\"1, 0, 0, 1, 96, "
    "96\">";
constexpr std::string_view PAGE_TAIL = "</Canvas></FixedPage>";
constexpr std::string_view DOCUMENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><FixedDocument xmlns=\"http://schemas.microsoft.com/xps/2005/06\">";
constexpr std::string_view BASE_FONT = "/Resources/Fonts/Arial.ttf";

std::string glyphs(std::string_view fill, int size, int x, int y, std::string_view text) {
  return "<Glyphs Fill=\"" + std::string(fill) + "\" FontUri=\"/Resources/Fonts/Arial.ttf\" FontRenderingEmSize=\"" +
         std::to_string(size) + "\" OriginX=\"" + std::to_string(x) + "\" OriginY=\"" + std::to_string(y) +
         "\" UnicodeString=\"" + std::string(text) + "\" />";
}

std::string first_page(std::string_view json) { return build_xps_page(records_of(json), 0); }

// `count` records of one line each.
std::string json_of_records(std::size_t count) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ",";
    json += R"({"sender":"s","text":"m)" + std::to_string(i) + "\"}";
  }
  return json + "]";
}

// A message of `lines` lines, "line 0" to "line {lines - 1}".
std::string lines_text(std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += (i ? "\\n" : "") + std::string("line ") + std::to_string(i);
  return text;
}

// Records of one line each, then the given texts.
std::string json_after_short_records(std::size_t short_records, const std::vector<std::string>& texts) {
  std::string json = "[";
  for (std::size_t i = 0; i < short_records + texts.size(); ++i) {
    std::string text = i < short_records ? "m" + std::to_string(i) : texts[i - short_records];
    json += (i ? "," : "") + std::string(R"({"sender":"s","text":")") + text + "\"}";
  }
  return json + "]";
}

std::string unescape_xml(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out.push_back(text[i]);
      continue;
    }
    std::size_t end = text.find(';', i);
    std::string_view entity = text.substr(i, end - i + 1);
    out += entity == "&amp;" ? "&" : entity == "&lt;" ? "<" : entity == "&gt;" ? ">" : entity == "&quot;" ? "\"" : "'";
    i = end;
  }
  return out;
}

// One glyph run of a page, as its attributes say.
struct GlyphRun {
  std::string fill, font, indices, text;
  double x = 0, y = 0;
  int size = 0, bidi_level = 0;
};

std::string attribute(std::string_view element, std::string_view name) {
  std::string key = " " + std::string(name) + "=\"";
  std::size_t at = element.find(key);
  if (at == std::string_view::npos) return {};
  at += key.size();
  return std::string(element.substr(at, element.find('"', at) - at));
}

std::vector<GlyphRun> runs_of(std::string_view page) {
  std::vector<GlyphRun> runs;
  for (std::size_t at = page.find("<Glyphs "); at != std::string_view::npos; at = page.find("<Glyphs ", at + 1)) {
    std::string_view element = page.substr(at, page.find("/>", at) - at);
    GlyphRun run;
    run.fill = attribute(element, "Fill");
    run.font = attribute(element, "FontUri");
    run.indices = attribute(element, "Indices");
    run.text = unescape_xml(attribute(element, "UnicodeString"));
    if (run.text.starts_with("{}")) run.text.erase(0, 2);
    run.x = std::stod(attribute(element, "OriginX"));
    run.y = std::stod(attribute(element, "OriginY"));
    run.size = std::stoi(attribute(element, "FontRenderingEmSize"));
    std::string level = attribute(element, "BidiLevel");
    run.bidi_level = level.empty() ? 0 : std::stoi(level);
    runs.push_back(std::move(run));
  }
  return runs;
}

// The boxes of a page: top and height.
std::vector<std::pair<int, int>> boxes_of(std::string_view page) {
  std::vector<std::pair<int, int>> boxes;
  for (std::size_t at = page.find(" Data=\"M "); at != std::string_view::npos; at = page.find(" Data=\"M ", at + 1)) {
    std::string data = attribute(page.substr(at), "Data");
    int x = 0, y = 0, h = 0;
    std::sscanf(data.c_str(), "M %d,%d h 280 v %d", &x, &y, &h);
    boxes.emplace_back(y, h);
  }
  return boxes;
}

std::vector<std::string> pages_of(const std::vector<ZipEntry>& entries) {
  std::map<int, std::string> pages;
  for (const auto& entry : entries)
    if (entry.name.starts_with("Documents/1/Pages/") && entry.name.ends_with(".fpage"))
      pages[std::stoi(entry.name.substr(18))] = entry.content;
  std::vector<std::string> ordered;
  for (auto& [number, page] : pages) ordered.push_back(std::move(page));
  return ordered;
}

const ZipEntry* entry_named(const std::vector<ZipEntry>& entries, std::string_view name) {
  for (const auto& entry : entries)
    if (entry.name == name) return &entry;
  return nullptr;
}

// A font read with HarfBuzz: a part of the package (whose bytes stay in the entry) or a face
// of an installed file.
struct PackageFont {
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  explicit PackageFont(const std::string& bytes)
      : PackageFont(hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr,
                                   nullptr),
                    0) {}
  PackageFont(hb_blob_t* blob, int index) {
    face = hb_face_create(blob, static_cast<unsigned>(index));
    hb_blob_destroy(blob);
    font = hb_font_create(face);
  }
  PackageFont(const PackageFont&) = delete;
  PackageFont& operator=(const PackageFont&) = delete;
  ~PackageFont() {
    hb_font_destroy(font);
    hb_face_destroy(face);
  }
  std::string postscript_name() const {
    char name[128];
    unsigned size = sizeof name;
    hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name);
    return std::string(name, size);
  }
};

// The installed font file a subset was made from, found by its PostScript name.
std::pair<std::string, int> installed_font(const std::string& postscript_name) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(postscript_name.c_str()));
  FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr);
  FcFontSet* found = FcFontList(nullptr, pattern, objects);
  std::pair<std::string, int> file{"", 0};
  if (found && found->nfont > 0) {
    FcChar8* path = nullptr;
    FcPatternGetString(found->fonts[0], FC_FILE, 0, &path);
    FcPatternGetInteger(found->fonts[0], FC_INDEX, 0, &file.second);
    file.first = reinterpret_cast<const char*>(path);
  }
  if (found) FcFontSetDestroy(found);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  return file;
}

std::vector<unsigned> glyph_indices(std::string_view indices) {
  std::vector<unsigned> glyphs;
  for (std::size_t at = 0; at <= indices.size();) {
    std::size_t end = std::min(indices.find(';', at), indices.size());
    std::string_view entry = indices.substr(at, end - at);
    if (entry.starts_with('(')) entry.remove_prefix(entry.find(')') + 1);
    glyphs.push_back(static_cast<unsigned>(std::stoul(std::string(entry.substr(0, entry.find(','))))));
    at = end + 1;
  }
  return glyphs;
}

// The glyphs HarfBuzz gives a run's text in a font, in the text's order.
std::vector<unsigned> shaped_glyphs(const PackageFont& font, const std::string& text, bool rtl) {
  hb_buffer_t* buffer = hb_buffer_create();
  hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
  hb_buffer_set_direction(buffer, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  hb_buffer_guess_segment_properties(buffer);
  hb_shape(font.font, buffer, nullptr, 0);
  unsigned count = 0;
  hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &count);
  std::vector<unsigned> glyphs;
  for (unsigned i = 0; i < count; ++i) glyphs.push_back(infos[i].codepoint);
  if (rtl) std::reverse(glyphs.begin(), glyphs.end());
  hb_buffer_destroy(buffer);
  return glyphs;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) {
    auto b = static_cast<unsigned char>(text[pos]);
    int extra = b < 0x80 ? 0 : b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
    char32_t c = extra == 0 ? b : b & (0x3F >> extra);
    for (int i = 1; i <= extra; ++i) c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    out.push_back(c);
    pos += extra + 1;
  }
  return out;
}

// One line of each script people chat in.
const std::vector<std::pair<std::string, std::string>>& script_samples() {
  static const std::vector<std::pair<std::string, std::string>> samples{
      {"Latin", "Hello world, déjà vu"},
      {"Greek", "Καλημέρα κόσμε"},
      {"Cyrillic", "Привет, мир"},
      {"Arabic", "مرحبا بالعالم"},
      {"Hebrew", "שלום עולם"},
      {"Devanagari", "नमस्ते दुनिया"},
      {"Bengali", "হ্যালো বিশ্ব"},
      {"Tamil", "வணக்கம் உலகம்"},
      {"Thai", "สวัสดีชาวโลก"},
      {"Lao", "ສະບາຍດີ"},
      {"Khmer", "សួស្តីពិភពលោក"},
      {"Myanmar", "မင်္ဂလာပါ"},
      {"Georgian", "გამარჯობა მსოფლიო"},
      {"Armenian", "Բարեւ աշխարհ"},
      {"Ethiopic", "ሰላም ለዓለም"},
      {"Hangul", "안녕하세요 세계"},
      {"Han", "你好世界"},
      {"Kana", "こんにちは カタカナ"},
      {"Emoji", "😀 👍 ❤️ 🎉 🔥 ✅ 👨‍👩‍👧"},
  };
  return samples;
}

std::string scripts_json() {
  std::string text;
  for (const auto& [script, sample] : script_samples()) text += (text.empty() ? "" : "\\n") + sample;
  return R"([{"sender":"Ana","id":1,"text":")" + text +
         R"("},{"sender":"محمد","id":2,"text":"Hello مرحبا 123 world"}])";
}

}  // namespace

TEST(write_xps, an_empty_list_gives_one_empty_page_and_the_parts_viewers_need) {
  auto entries = package_of(write_xps, records_of("[]"), "xps");
  ASSERT_EQ(entry_names(entries),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "FixedDocumentSequence.fdseq",
                                      "Documents/1/FixedDocument.fdoc", "Resources/Fonts/Arial.ttf",
                                      "Documents/1/Pages/1.fpage", "Documents/1/Pages/_rels/1.fpage.rels"}));
  for (const auto& entry : entries) {
    EXPECT_EQ(entry.method, 8) << entry.name;
    EXPECT_EQ(entry.dos_date_time, DOS_EPOCH) << entry.name;
    if (entry.name != "Resources/Fonts/Arial.ttf") {
      EXPECT_EQ(entry.content.find('\n'), std::string::npos) << entry.name;
    }
  }
  EXPECT_EQ(entries[2].content.size(), 194u);
  EXPECT_EQ(entries[3].content, std::string(DOCUMENT_HEAD) + "<PageContent Source=\"Pages/1.fpage\"/></FixedDocument>");
  EXPECT_EQ(entries[5].content, std::string(PAGE_HEAD) + std::string(PAGE_TAIL));
  // The heads of the document and of a page, as long as the format asks.
  EXPECT_EQ(entries[3].content.find("<PageContent"), 102u);
  EXPECT_EQ(entries[5].content.find("</Canvas>"), 186u);
  for (std::string_view type : {"fpage", "fdseq", "fdoc", "rels", "ttf"})
    EXPECT_NE(entries[0].content.find("<Default Extension=\"" + std::string(type) + "\""), std::string::npos) << type;
  EXPECT_NE(entries[1].content.find("Target=\"/FixedDocumentSequence.fdseq\""), std::string::npos);
  EXPECT_NE(entries[6].content.find("required-resource\" Target=\"/Resources/Fonts/Arial.ttf\""), std::string::npos);
  // A TrueType font file.
  EXPECT_EQ(entries[4].content.substr(0, 4), std::string("\0\1\0\0", 4));
  EXPECT_GT(entries[4].content.size(), 100000u);
}

// One-line boxes take 48 and a gap of 12: fourteen fit the 864 between the margins of 96.
TEST(write_xps, fills_each_page_with_the_records_that_fit_its_height) {
  for (auto [records, pages] : {std::pair<std::size_t, std::size_t>{14, 1}, {15, 2}, {29, 3}}) {
    SCOPED_TRACE(records);
    RecordList list = records_of(json_of_records(records));
    auto entries = package_of(write_xps, list, "xps");
    ASSERT_EQ(entries.size(), 5 + 2 * pages);
    EXPECT_EQ(xps_page_count(list), pages);
    EXPECT_EQ(count_of(entries[3].content, "<PageContent "), pages);
    auto all = pages_of(entries);
    ASSERT_EQ(all.size(), pages);
    for (std::size_t p = 0; p + 1 < pages; ++p) EXPECT_EQ(count_of(all[p], "<Path "), 14u);
    // The last page starts again at the top.
    EXPECT_NE(all.back().find("Data=\"M 20,0 h 280 v 48 h -280 Z\""), std::string::npos);
    EXPECT_EQ(count_of(all.back(), "<Path "), records - (pages - 1) * 14);
  }
}

TEST(build_xps_page, draws_a_record_of_another_party_on_the_left) {
  EXPECT_EQ(first_page(R"([{"sender":"A & B","id":7,"text":"hello"},{"sender":"x","text":"y"}])"),
            std::string(PAGE_HEAD) + "<Path Fill=\"#FFFFFF\" Data=\"M 20,0 h 280 v 48 h -280 Z\" />" +
                glyphs("#1C1E21", 10, 30, 12, "A &amp; B (ID: 7)") + glyphs("#65676B", 8, 250, 12, "[OFFLINE]") +
                glyphs("#050505", 11, 30, 26, "hello") +
                "<Path Fill=\"#FFFFFF\" Data=\"M 20,60 h 280 v 48 h -280 Z\" />" +
                glyphs("#1C1E21", 10, 30, 72, "x (ID: N/A)") + glyphs("#65676B", 8, 250, 72, "[OFFLINE]") +
                glyphs("#050505", 11, 30, 86, "y") + std::string(PAGE_TAIL));
}

TEST(build_xps_page, draws_an_own_message_of_three_lines_on_the_right) {
  std::string page = first_page(R"([{"sender":"me","status":"online","text":
    "one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen sixteen seventeen eighteen"}])");
  EXPECT_NE(page.find("<Path Fill=\"#E0F2FE\" Data=\"M 320,0 h 280 v 80 h -280 Z\" />"), std::string::npos);
  EXPECT_NE(page.find(glyphs("#65676B", 8, 550, 12, "[ONLINE]")), std::string::npos);
  EXPECT_NE(page.find(glyphs("#050505", 11, 330, 26, "one two three four five six seven eight nine ten")),
            std::string::npos);
  EXPECT_NE(page.find(glyphs("#050505", 11, 330, 42, "eleven twelve thirteen fourteen fifteen sixteen")),
            std::string::npos);
  EXPECT_NE(page.find(glyphs("#050505", 11, 330, 58, "seventeen eighteen")), std::string::npos);
  EXPECT_EQ(count_of(page, "FontRenderingEmSize=\"11\""), 3u);
}

TEST(build_xps_page, writes_the_texts_of_the_glyph_runs) {
  const std::string long_word(60, 'w');
  struct Case {
    std::string json, run;
  };
  const Case cases[] = {
      {R"([{"sender":"s","status":"active","text":"x"}])", glyphs("#65676B", 8, 250, 12, "[OFFLINE]")},
      {R"([{"sender":"s","status":"busy","text":"x"}])", glyphs("#65676B", 8, 250, 12, "[OFFLINE]")},
      {R"([{"text":"x"}])", glyphs("#1C1E21", 10, 30, 12, "Unknown (ID: N/A)")},
      // An empty line still has its run; readers refuse a run without glyphs.
      {R"([{"sender":"s","text":" "}])", glyphs("#050505", 11, 30, 26, " ")},
      {R"([{"sender":"s","text":"a )" + long_word + R"("}])", glyphs("#050505", 11, 30, 42, long_word)},
      // Twenty-five two-byte letters fill a line of fifty bytes.
      {R"([{"sender":"s","text":")" + std::string(50, 'a') +
           " \u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9 \u00e9\"}]",
       glyphs("#050505", 11, 30, 58, "\u00e9")},
      // A text that starts with "{" is escaped, so that readers do not take it for a cluster map;
      // a character XML forbids is drawn as U+FFFD by a font that has it.
      {R"([{"sender":"{s}","text":"{x} < y \u0001"}])", glyphs("#050505", 11, 30, 26, "{}{x} &lt; y ")},
      {R"([{"sender":"{s}","text":"x"}])", glyphs("#1C1E21", 10, 30, 12, "{}{s} (ID: N/A)")},
      // So is the first run of a shaped text, here a right-to-left one.
      {R"([{"sender":"s","text":"{\u05e9"}])", "BidiLevel=\"1\" Indices=\""},
      {R"([{"sender":"s","text":"{\u05e9"}])", "UnicodeString=\"{}{\u05e9\" />"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_NE(first_page(c.json).find(c.run), std::string::npos);
    package_of(write_xps, records_of(c.json), "xps");
  }
  EXPECT_NE(first_page(R"([{"sender":"s","text":"x \u0001"}])").find("UnicodeString=\"\uFFFD\""), std::string::npos);
}

// A record that does not fit below the last one starts the next page; one taller than a page
// starts where its head and two lines fit, and goes on at the top of the next page without its
// head.
TEST(build_xps_page, moves_records_that_do_not_fit_and_continues_those_taller_than_a_page) {
  struct Case {
    std::size_t short_records;
    std::vector<std::string> texts;
    std::vector<std::vector<std::pair<int, int>>> boxes;  // per page
  };
  std::vector<std::pair<int, int>> thirteen_boxes(13), twelve_and_three_lines(12);
  twelve_and_three_lines.emplace_back(720, 80);
  const Case cases[] = {
      // Thirteen boxes end at 768; five lines (112) do not fit below them and above 864.
      {13, {lines_text(5)}, {thirteen_boxes, {{0, 112}}}},
      // A hundred lines after one box: 48 at 60 (to 860), the other 52 fill the next page to
      // its margin, and the record after them starts the third.
      {1, {lines_text(100), "after"}, {{{0, 48}, {60, 800}}, {{0, 864}}, {{0, 48}}}},
      // Below twelve boxes and one of three lines one line would fit, not two: the tall record
      // starts the next page.
      {12, {lines_text(3), lines_text(100)}, {twelve_and_three_lines, {{0, 864}}, {{0, 800}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.texts.front().substr(0, 20));
    RecordList records = records_of(json_after_short_records(c.short_records, c.texts));
    ASSERT_EQ(xps_page_count(records), c.boxes.size());
    for (std::size_t p = 0; p < c.boxes.size(); ++p) {
      auto boxes = boxes_of(build_xps_page(records, p));
      ASSERT_EQ(boxes.size(), c.boxes[p].size()) << "page " << p;
      for (std::size_t b = 0; b < boxes.size(); ++b)
        if (c.boxes[p][b] != std::pair<int, int>{}) {
          EXPECT_EQ(boxes[b], c.boxes[p][b]) << "page " << p << " box " << b;
        }
    }
  }
  // The continuation has no head: its first run is the 49th line, on the first line's baseline.
  RecordList records = records_of(json_after_short_records(1, {lines_text(100)}));
  auto runs = runs_of(build_xps_page(records, 1));
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].text, "line 48");
  EXPECT_EQ(runs[0].y, 26);
  EXPECT_EQ(runs.back().text, "line 99");
}

// Every run starts inside its page and every box ends above its bottom, and the runs of all
// pages, in order, are the records' heads and lines: nothing lost, nothing twice.
TEST(write_xps, pages_hold_every_record_in_order_within_their_edges) {
  std::string json = "[";
  for (int i = 0; i < 60; ++i) {
    std::size_t lines = i % 7 == 3 ? 130 : static_cast<std::size_t>(1 + (i * 37) % 23);
    json += (i ? "," : "") + std::string(R"({"sender":"p)") + std::to_string(i) + R"(","id":)" + std::to_string(i) +
            (i % 2 ? R"(,"from_me":true)" : "") + R"(,"text":")" + lines_text(lines) + "\"}";
  }
  json += "]";
  RecordList records = records_of(json);
  std::vector<std::string> expected;
  for (const ChatRecord& record : records) {
    expected.push_back(sender_name(record) + " (ID: " + sender_id(record) + ")");
    expected.push_back("[OFFLINE]");
    for (const std::string& line : wrap_text(message_text(record), XPS_WRAP_WIDTH)) expected.push_back(line);
  }
  auto entries = package_of(write_xps, records, "xps");
  std::vector<std::string> read;
  for (const std::string& page : pages_of(entries)) {
    for (const GlyphRun& run : runs_of(page)) {
      EXPECT_GE(run.x + 96, 0);
      EXPECT_LE(run.x + 96, 816);
      EXPECT_GE(run.y + 96, 0);
      EXPECT_LE(run.y + 96, 1056);
      read.push_back(run.text);
    }
    for (auto [top, height] : boxes_of(page)) EXPECT_LE(top + height, 1056 - 96);
  }
  EXPECT_EQ(read, expected);
}

// Every character is drawn by a font that has it: the base font's runs hold only characters it
// maps, every other run names glyphs (none the missing glyph) of a font the package carries as a
// subset with its glyphs renumbered, which the page's relationships name: each is the glyph that
// shaping with the installed font gives. Arabic is shaped into joining forms and runs right to
// left.
TEST(write_xps, draws_every_script_with_a_font_that_has_it) {
  auto entries = package_of(write_xps, records_of(scripts_json()), "xps");
  auto pages = pages_of(entries);
  ASSERT_EQ(pages.size(), 1u);
  const ZipEntry* relationships = entry_named(entries, "Documents/1/Pages/_rels/1.fpage.rels");
  ASSERT_TRUE(relationships);
  std::map<std::string, std::unique_ptr<PackageFont>> fonts;
  for (const auto& entry : entries)
    if (entry.name.starts_with("Resources/Fonts/"))
      fonts["/" + entry.name] = std::make_unique<PackageFont>(entry.content);
  ASSERT_GT(fonts.size(), 5u);
  // Subsets: smaller than the fonts they come from, their glyphs those of the installed font.
  std::map<std::string, std::unique_ptr<PackageFont>> sources;
  for (const auto& [uri, font] : fonts) {
    if (uri == BASE_FONT) continue;
    SCOPED_TRACE(uri);
    EXPECT_NE(relationships->content.find("Target=\"" + uri + "\""), std::string::npos);
    auto [path, index] = installed_font(font->postscript_name());
    ASSERT_FALSE(path.empty()) << font->postscript_name();
    EXPECT_LT(entry_named(entries, uri.substr(1))->content.size(), std::filesystem::file_size(path));
    sources[uri] = std::make_unique<PackageFont>(hb_blob_create_from_file(path.c_str()), index & 0xFFFF);
  }
  std::map<double, std::string> lines;  // each message line's runs, as they stand left to right
  for (const GlyphRun& run : runs_of(pages[0])) {
    SCOPED_TRACE(run.text);
    ASSERT_TRUE(fonts.count(run.font)) << run.font;
    const PackageFont& font = *fonts[run.font];
    if (run.indices.empty()) {
      EXPECT_EQ(run.font, BASE_FONT);
      for (char32_t c : code_points(run.text)) {
        hb_codepoint_t glyph = 0;
        EXPECT_TRUE(hb_font_get_nominal_glyph(font.font, c, &glyph)) << std::hex << unsigned(c);
      }
    } else {
      std::vector<unsigned> glyphs = glyph_indices(run.indices);
      for (unsigned glyph : glyphs) {
        EXPECT_NE(glyph, 0u);
        EXPECT_LT(glyph, hb_face_get_glyph_count(font.face));
      }
      if (run.font != BASE_FONT) {
        const PackageFont& installed_font = *sources[run.font];
        std::vector<unsigned> expected = shaped_glyphs(installed_font, run.text, run.bidi_level % 2 == 1);
        ASSERT_EQ(glyphs.size(), expected.size());
        for (std::size_t g = 0; g < glyphs.size(); ++g) {
          hb_glyph_extents_t kept{}, installed{};
          hb_font_get_glyph_extents(font.font, glyphs[g], &kept);
          hb_font_get_glyph_extents(installed_font.font, expected[g], &installed);
          EXPECT_EQ(kept.width, installed.width) << glyphs[g];
          EXPECT_EQ(kept.height, installed.height) << glyphs[g];
          EXPECT_EQ(hb_font_get_glyph_h_advance(font.font, glyphs[g]),
                    hb_font_get_glyph_h_advance(installed_font.font, expected[g]));
        }
      }
    }
    if (run.fill == "#050505" && run.y <= 26 + 16 * 18) lines[run.y] += run.text;  // the first record's
  }
  std::vector<std::string> expected;
  for (const auto& [script, sample] : script_samples()) expected.push_back(sample);
  std::vector<std::string> drawn;
  for (const auto& [y, text] : lines) drawn.push_back(text);
  EXPECT_EQ(drawn, expected);

  auto runs = runs_of(pages[0]);
  auto arabic = std::find_if(runs.begin(), runs.end(), [](const GlyphRun& run) { return run.text == "مرحبا بالعالم"; });
  ASSERT_NE(arabic, runs.end());
  EXPECT_EQ(arabic->bidi_level, 1);
  const PackageFont& font = *fonts[arabic->font];
  std::u32string letters = code_points(arabic->text);
  std::vector<unsigned> shaped = glyph_indices(arabic->indices);
  ASSERT_EQ(shaped.size(), letters.size());
  std::size_t joined = 0;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    hb_codepoint_t isolated = 0;
    hb_font_get_nominal_glyph(font.font, letters[i], &isolated);
    joined += shaped[i] != isolated;
  }
  EXPECT_GE(joined, letters.size() / 2);
  auto hebrew = std::find_if(runs.begin(), runs.end(), [](const GlyphRun& run) { return run.text == "שלום עולם"; });
  ASSERT_NE(hebrew, runs.end());
  EXPECT_EQ(hebrew->bidi_level, 1);
}

// Runs stand in visual order: a right-to-left run's origin is its right edge, where the run
// after it begins; numbers inside it stay left to right, and take the font of the Arabic run they
// stand in, as the space after them does.
TEST(build_xps_page, orders_runs_of_mixed_direction) {
  auto runs = runs_of(first_page(R"([{"sender":"s","text":"Hello مرحبا 123 world"}])"));
  ASSERT_EQ(runs.size(), 7u);
  std::vector<std::pair<std::string, int>> line;
  for (std::size_t r = 2; r < runs.size(); ++r) line.emplace_back(runs[r].text, runs[r].bidi_level);
  EXPECT_EQ(line, (std::vector<std::pair<std::string, int>>{
                      {"Hello ", 0}, {"123", 2}, {"مرحبا ", 1}, {" ", 0}, {"world", 0}}));
  EXPECT_EQ(runs[3].font, runs[4].font);
  EXPECT_EQ(runs[4].x, runs[5].x);
  EXPECT_LT(runs[3].x, runs[4].x);
}

TEST(write_xps, gives_the_same_package_on_one_worker_and_on_all) {
  RecordList records = records_of(scripts_json());
  std::string all, one;
  {
    auto entries = package_of(write_xps, records, "xps");
    for (const auto& entry : entries) all += entry.name + entry.content;
  }
  tbb::task_arena single(1);
  single.execute([&] {
    auto entries = package_of(write_xps, records, "xps");
    for (const auto& entry : entries) one += entry.name + entry.content;
  });
  EXPECT_EQ(one, all);
}

// A package holds 65,534 entries: a document of more pages than fit with a relationship part
// each leaves those parts out.
TEST(write_xps_capped, leaves_the_page_relationships_out_when_they_would_not_fit) {
  RecordList records = records_of(json_of_records(40));  // three pages
  for (auto [cap, with_relationships] : {std::pair<std::size_t, bool>{11, true}, {10, false}}) {
    SCOPED_TRACE(cap);
    std::string path = (std::filesystem::temp_directory_path() / "parlevo_capped.xps").string();
    auto out = Output::open(WriterKind::Package, path);
    ASSERT_TRUE(out);
    ASSERT_TRUE(write_xps_capped(records, {}, *out, cap));
    ASSERT_TRUE(out->commit());
    auto entries = read_package(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(entries);
    EXPECT_EQ(pages_of(*entries).size(), 3u);
    EXPECT_EQ(entry_named(*entries, "Documents/1/Pages/_rels/3.fpage.rels") != nullptr, with_relationships);
    EXPECT_EQ(entries->size(), with_relationships ? 11u : 8u);
  }
}

TEST(write_xps, replaces_every_character_xml_forbids) {
  auto entries = package_of(write_xps, records_with_members(forbidden_characters_json()), "xps");
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    if (entry.name.ends_with(".ttf")) continue;
    EXPECT_FALSE(holds_forbidden_character(entry.content)) << entry.name;
  }
}

// A word of megabytes without a space is one line: its width passes 2^31 font units, and the run
// after it still starts to its right. Words shaped with the letter before them ("\uFE0F", which the
// base font lacks) and those placed by the base font's advances alike.
TEST(build_xps_page, places_the_run_after_a_word_wider_than_two_billion_font_units) {
  const std::string word(1'200'000, 'W');
  for (std::string prefix : {"", "\uFE0F"}) {
    SCOPED_TRACE(prefix.size());
    auto runs = runs_of(first_page(R"([{"sender":"s","text":")" + prefix + word + "\u4e2d\"}]"));
    auto after = std::find_if(runs.begin(), runs.end(), [](const GlyphRun& run) { return run.text == "\u4e2d"; });
    ASSERT_NE(after, runs.end());
    EXPECT_GT(after->x, 1.2e6 * 11 * 0.8);  // W's advance is most of an em
  }
}

// A letter with thousands of marks is shaped in bounded pieces, every mark kept.
TEST(build_xps_page, shapes_a_letter_with_thousands_of_marks_in_bounded_clusters) {
  std::string text = "\u0628";
  for (int i = 0; i < 3000; ++i) text += "\u064e";
  auto runs = runs_of(first_page(R"([{"sender":"s","text":")" + text + "\"}]"));
  auto arabic = std::find_if(runs.begin(), runs.end(), [](const GlyphRun& run) { return !run.indices.empty(); });
  ASSERT_NE(arabic, runs.end());
  EXPECT_EQ(code_points(arabic->text).size(), 3001u);
  EXPECT_EQ(glyph_indices(arabic->indices).size(), 3001u);
  std::size_t longest = 0;
  for (std::size_t at = arabic->indices.find('('); at != std::string::npos; at = arabic->indices.find('(', at + 1))
    longest = std::max<std::size_t>(longest, std::stoul(arabic->indices.substr(at + 1)));
  EXPECT_LE(longest, 256u);
}

namespace {

// A line's characters as they stand left to right: a right-to-left run's backwards.
std::u32string visual(std::u32string text, int level) {
  if (level % 2 == 1) std::reverse(text.begin(), text.end());
  return text;
}

// Each message line of a page as it reads left to right, in line order.
std::vector<std::u32string> xps_visual_lines(std::string_view page) {
  std::map<double, std::u32string> lines;
  for (const GlyphRun& run : runs_of(page))
    if (run.fill == "#050505") lines[run.y] += visual(code_points(run.text), run.bidi_level);
  std::vector<std::u32string> out;
  for (auto& [y, line] : lines) out.push_back(std::move(line));
  return out;
}

// The same lines as the PDF writer's shaper orders them: the message as one paragraph, broken
// where the XPS lines end.
std::vector<std::u32string> pdf_visual_lines(const std::string& message) {
  std::string text;
  for (const std::string& line : wrap_text(message, XPS_WRAP_WIDTH)) text += (text.empty() ? "" : "\u2028") + line;
  Shaper shaper("Arial", "en", 11, {11});
  LayoutPtr layout = shaper.layout(text, 11, -1);
  shaper.settle({layout.get()});
  std::vector<std::u32string> lines;
  for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l; l = l->next) {
    std::u32string line;
    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next) {
      const PangoItem* item = static_cast<PangoGlyphItem*>(r->data)->item;
      line += visual(
          code_points(text.substr(static_cast<std::size_t>(item->offset), static_cast<std::size_t>(item->length))),
          item->analysis.level);
    }
    std::erase(line, U'\u2028');
    lines.push_back(std::move(line));
  }
  return lines;
}

}  // namespace

// The bidi algorithm runs once over a message, whose first strong character gives its direction,
// and each wrapped line reads as the PDF writer's shaper reads the same line of that paragraph.
TEST(build_xps_page, orders_the_wrapped_lines_of_a_message_as_one_paragraph) {
  const std::string messages[] = {
      "Order 123 from עדי and مريم paid 4,500.75 ₪ / "
      "١٢٣ درهم on 2024-01-05, ok?",
      "שלום! The meeting moved to 10:30 tomorrow, אני אגיע "
      "עם הדוחות of Q3 and the slides.",
      "تم الدفع 250 USD عبر PayPal (order #77) يوم "
      "2024-03-01 شكرا لكم",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    std::vector<std::u32string> lines = xps_visual_lines(first_page(R"([{"sender":"s","text":")" + message + "\"}]"));
    ASSERT_GT(lines.size(), 1u);
    EXPECT_EQ(lines, pdf_visual_lines(message));
  }
}

// Urdu, Persian and Arabic with its vowel marks: every word stands in one run, all in one font,
// shaped into joining forms rather than the letters' own glyphs.
TEST(write_xps, draws_each_word_of_arabic_script_in_one_font_and_joined) {
  const std::string messages[] = {
      "آپ کیسے ہیں؟",
      "حال شما چطور است؟ "
      "گفتگو",
      "بِسْمِ اللَّهِ "
      "الرَّحْمَٰنِ",
  };
  for (const std::string& message : messages) {
    SCOPED_TRACE(message);
    auto entries = package_of(write_xps, records_of(R"([{"sender":"s","text":")" + message + "\"}]"), "xps");
    auto pages = pages_of(entries);
    ASSERT_EQ(pages.size(), 1u);
    std::vector<GlyphRun> runs;
    for (GlyphRun& run : runs_of(pages[0]))
      if (run.fill == "#050505") runs.push_back(std::move(run));
    ASSERT_FALSE(runs.empty());
    for (const GlyphRun& run : runs) EXPECT_EQ(run.font, runs[0].font);
    std::string words = message;
    for (std::size_t at = 0, end; at < words.size(); at = end + 1) {
      end = std::min(words.find(' ', at), words.size());
      std::string word = words.substr(at, end - at);
      EXPECT_EQ(std::count_if(runs.begin(), runs.end(),
                              [&](const GlyphRun& run) { return run.text.find(word) != std::string::npos; }),
                1)
          << word;
    }
    const ZipEntry* part = entry_named(entries, runs[0].font.substr(1));
    ASSERT_TRUE(part);
    PackageFont font(part->content);
    for (const GlyphRun& run : runs) {
      std::vector<unsigned> own;
      for (char32_t c : code_points(run.text)) {
        hb_codepoint_t glyph = 0;
        if (c != ' ' && hb_font_get_nominal_glyph(font.font, c, &glyph)) own.push_back(glyph);
      }
      std::size_t joined = 0;
      for (unsigned glyph : glyph_indices(run.indices)) joined += std::find(own.begin(), own.end(), glyph) == own.end();
      EXPECT_GE(joined, own.size() / 3) << run.text;
    }
  }
}

namespace {

// The PostScript names of the fallback fonts the PDF writer's shaper sets the text in (not the
// base font); nullopt when one is a colour font, which XPS glyph runs cannot show.
std::optional<std::set<std::string>> pdf_fallback_fonts(const std::string& text) {
  Shaper shaper(TYPESET_FONT_FAMILY, TYPESET_LANGUAGE, TYPESET_BODY_SIZE, {TYPESET_BODY_SIZE});
  LayoutPtr layout = shaper.layout(text, TYPESET_BODY_SIZE, -1);
  shaper.settle({layout.get()});
  std::set<std::string> fonts;
  for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l; l = l->next)
    for (GSList* r = static_cast<PangoLayoutLine*>(l->data)->runs; r; r = r->next) {
      FcPattern* font =
          pango_fc_font_get_pattern(PANGO_FC_FONT(static_cast<PangoGlyphItem*>(r->data)->item->analysis.font));
      FcChar8* name = nullptr;
      FcBool colour = FcFalse;
      if (FcPatternGetBool(font, FC_COLOR, 0, &colour) == FcResultMatch && colour) return std::nullopt;
      FcPatternGetString(font, FC_POSTSCRIPT_NAME, 0, &name);
      if (std::string_view(reinterpret_cast<const char*>(name)) != "LiberationSans")
        fonts.insert(reinterpret_cast<const char*>(name));
    }
  return fonts;
}

// The PostScript names of the fallback fonts the XPS draws the message with.
std::set<std::string> xps_fallback_fonts(const std::string& text) {
  auto entries = package_of(write_xps, records_of(R"([{"sender":"s","text":")" + text + "\"}]"), "xps");
  std::set<std::string> fonts;
  for (const GlyphRun& run : runs_of(pages_of(entries).at(0)))
    if (run.fill == "#050505" && run.font != BASE_FONT)
      fonts.insert(PackageFont(entry_named(entries, run.font.substr(1))->content).postscript_name());
  return fonts;
}

}  // namespace

// Both page writers follow one fallback order: every script, and symbols the base font lacks,
// take the fonts the PDF writer's shaper takes, but for colour fonts.
TEST(write_xps, draws_scripts_and_symbols_with_the_fonts_the_pdf_writer_takes) {
  std::vector<std::string> texts;
  for (const auto& [script, sample] : script_samples()) texts.push_back(sample);
  for (std::string symbols : {"\u2654\u2655 \u265e", "\u2211 \u222b \u221a \u2248", "\u21d2 \u27f6", "\u2713 \u2717",
                              "\u2603 \u2602", "\u20b9 \u20bf", "\u2460 \u2461", "\u25a0 \u25cf \u25c6"})
    texts.push_back(symbols);
  std::size_t compared = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    std::optional<std::set<std::string>> pdf = pdf_fallback_fonts(text);
    if (!pdf) continue;
    EXPECT_EQ(xps_fallback_fonts(text), *pdf);
    ++compared;
  }
  EXPECT_GE(compared, texts.size() - 2);
}

// A few Japanese words embed the glyphs they need, renumbered, not every slot of the font.
TEST(write_xps, embeds_a_small_subset_for_a_few_words) {
  auto entries = package_of(write_xps, records_of(R"([{"sender":"s","text":"こんにちは 世界 日本語"}])"), "xps");
  std::size_t fallback = 0;
  for (const auto& entry : entries)
    if (entry.name.starts_with("Resources/Fonts/") && entry.name != "Resources/Fonts/Arial.ttf") {
      ++fallback;
      EXPECT_LT(entry.content.size(), 64u * 1024) << entry.name;
      PackageFont font(entry.content);
      EXPECT_LT(hb_face_get_glyph_count(font.face), 200u) << entry.name;
    }
  EXPECT_EQ(fallback, 1u);
}
