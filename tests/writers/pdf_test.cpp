#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "convert/conversion.hpp"
#include "engine/failures.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/documents/typeset.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

namespace fs = std::filesystem;

// A 64 x 64 PNG and a 40 x 20 JPEG.
constexpr std::string_view PNG_ICON =
    "data:image/png;base64,"
    "iVBORw0KGgoAAAANSUhEUgAAAEAAAABACAMAAACdt4HsAAAACVBMVEX///8Yd/L////29+1KAAAAAXRSTlMAQObYZgAAAJ1JREFUWMPt10EOwC"
    "AIRNFO73/ortwYhIExkTSy7n8rU/F5Wg/GSHEJgT1izhLwR8xDguhdgeodgeyXAt0vhERvCqneEOYP3nkCAWkAewEUAOwEUAKwD0ARQBsAZQB/"
    "ASAAuMAFBnD+KDcAzv/SdOD8xdLgcm2wYOg7kr6l6Xuivqnqu7K+revvBf3FEhNRHhBM7hBsbhupekYqMTsf2OkNuxajpM4AAAAASUVORK5CYII=";
constexpr std::string_view JPEG_ICON =
    "data:image/jpeg;base64,"
    "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDRENDg8QEBEQCgwSExIQ"
    "Ew8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBD/wAARCAAUACgD"
    "AREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAf/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFQEBAQAAAAAAAAAAAAAAAAAAAAj/xAAUEQEA"
    "AAAAAAAAAAAAAAAAAAAA/9oADAMBAAIRAxEAPwCloUV6AAAAAAAAAAAAAA//2Q==";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// What the reader checks expect of a kept PDF: its texts in drawing order, the page count
// (0: not checked), whether the logo is there, and the colours it must and must not use.
struct Expected {
  std::vector<std::string> texts;
  int pages = 0;
  bool logo = false;
  std::vector<std::string> colours{}, absent_colours{};
  std::vector<std::string> right_texts{}, left_texts{};  // texts starting right of the middle, left of it
  bool reading_order = false;        // texts in reading order (right-to-left lines as written), not drawing order
  int images = -1, image_uses = -1;  // distinct images other than the logo, and their uses (-1: not checked)
  std::string same_pages_as{};       // a kept PDF whose pages hold the same words in the same places
};

std::string json_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ",";
    append_json_string(out, items[i]);
  }
  return out + "]";
}

std::string keep_pdf(const std::string& pdf, const Expected& expected) {
  std::string path = keep_output(pdf, "pdf");
  std::ofstream(path + ".expect.json") << "{\"texts\":" << json_list(expected.texts) << ",\"pages\":" << expected.pages
                                       << ",\"logo\":" << (expected.logo ? "true" : "false")
                                       << ",\"colours\":" << json_list(expected.colours)
                                       << ",\"absent_colours\":" << json_list(expected.absent_colours)
                                       << ",\"right_texts\":" << json_list(expected.right_texts)
                                       << ",\"left_texts\":" << json_list(expected.left_texts)
                                       << ",\"reading_order\":" << (expected.reading_order ? "true" : "false")
                                       << ",\"images\":" << expected.images << ",\"image_uses\":" << expected.image_uses
                                       << ",\"same_pages_as\":" << json_list({expected.same_pages_as}) << "}";
  return path;
}

std::string pdf_of(std::string_view json, std::string_view icon = "") {
  auto pdf = collect_text(write_pdf, records_of(json), {.icon = icon});
  EXPECT_TRUE(pdf) << pdf.error();
  return pdf ? *pdf : std::string();
}

// A JSON array of records with these senders and texts.
std::string records_json(const std::vector<std::pair<std::string, std::string>>& records) {
  std::string json = "[";
  for (const auto& [sender, text] : records) {
    json += json.size() > 1 ? ",{\"sender\":" : "{\"sender\":";
    append_json_string(json, sender);
    json += ",\"text\":";
    append_json_string(json, text);
    json += "}";
  }
  return json + "]";
}

// The names of the images each resource dictionary of the file names more than once.
std::vector<std::string> repeated_image_names(const std::string& pdf) {
  std::vector<std::string> repeated;
  static const std::regex XOBJECTS(R"(/XObject\s*<<([^>]*)>>)"), NAME(R"(/(\w+)\s+\d+\s+0\s+R)");
  for (std::sregex_iterator dict(pdf.begin(), pdf.end(), XOBJECTS), end; dict != end; ++dict) {
    std::set<std::string> names;
    std::string body = (*dict)[1];
    for (std::sregex_iterator name(body.begin(), body.end(), NAME); name != end; ++name)
      if (!names.insert((*name)[1]).second) repeated.push_back((*name)[1]);
  }
  return repeated;
}

std::string paragraphs(int count, std::string_view words) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i) text += "\\n";
    text += "Paragraph " + std::to_string(i) + ": ";
    for (int w = 0; w < 7; ++w) text += std::string(words);
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------- the markup

TEST(escape_typeset_text, escapes_backslashes_then_quotes_and_nothing_else) {
  struct Case {
    std::string_view input, expected;
  };
  constexpr Case CASES[] = {
      {"plain", "plain"},
      {R"(a"b)", R"(a\"b)"},
      {R"(a\b)", R"(a\\b)"},
      {R"(\")", R"(\\\")"},
      {"line\nbreak\t#$%{}<b>&amp;", "line\nbreak\t#$%{}<b>&amp;"},
      {"", ""},
  };
  for (const auto& c : CASES) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(escape_typeset_text(c.input), c.expected);
  }
}

TEST(world_file, finds_an_entry_by_its_root_path_and_names_a_missing_one) {
  TypesetWorld world = build_typeset_world("page\n", {{"icon.png", "bytes"}});
  auto found = world_file(world, "/icon.png");
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(*found, "bytes");
  auto missing = world_file(world, "/logo.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "file not found (searched at logo.png)");
}

TEST(compile_typeset_pdf, refuses_broken_markup_with_the_compilation_error_text) {
  struct Case {
    std::string name, markup, error;
  };
  const Case cases[] = {
      {"empty", "", "the document has no page block"},
      {"no page first", "bubble text=\"a\"\n", "the document must start with a page block, not \"bubble\""},
      {"unknown block", "page\nbox text=\"a\"\n", "unknown block \"box\""},
      {"unterminated literal", "page\nbubble text=\"a\n", "unterminated string in attribute \"text\""},
      {"unknown escape", "page\nbubble text=\"a\\n\"\n", "unknown escape in attribute \"text\""},
      {"bad colour", "page\nbubble fill=#12345\n", "\"#12345\" is no colour (attribute \"fill\")"},
      {"bad alignment", "page\nbubble align=centre\n", "\"centre\" is no alignment"},
      {"missing file", "page logo=\"/logo.png\"\n", "file not found (searched at logo.png)"},
      {"image that is none", "page logo=\"/icon.png\"\n",
       "failed to decode image \"/icon.png\": Unrecognized image file format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextSink out;
    auto compiled = compile_typeset_pdf(build_typeset_world(c.markup, {{"icon.png", "not an image"}}), 0, {}, out);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error(), std::string(TYPESET_ERROR_PREFIX) + c.error);
  }
}

// Images are drawn from PNG, JPEG and GIF only, however well the drawing library reads others.
TEST(compile_typeset_pdf, decodes_no_other_image_type) {
  const std::string bmp(
      "BM:\0\0\0\0\0\0\0006\0\0\0(\0\0\0\1\0\0\0\1\0\0\0\1\0\x18\0\0\0\0\0\4\0\0\0\x13\x0B\0\0"
      "\x13\x0B\0\0\0\0\0\0\0\0\0\0\0\0\xFF\0",
      58);
  for (std::string image : {bmp, std::string("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>")}) {
    TextSink out;
    auto compiled =
        compile_typeset_pdf(build_typeset_world("page logo=\"/icon.png\"\n", {{"icon.png", image}}), 0, {}, out);
    ASSERT_FALSE(compiled) << image;
    EXPECT_EQ(compiled.error(), std::string(TYPESET_ERROR_PREFIX) +
                                    "failed to decode image \"/icon.png\": Unrecognized image file format");
  }
}

TEST(compile_typeset_pdf, takes_blocks_from_the_main_source_and_then_from_the_callback) {
  TypesetWorld world = build_typeset_world(
      "page title=\"Chat Export\" author=\"TollMarch Parlevo\"\nbubble sender=\"From source\" text=\"one\"\n", {});
  TextSink out;
  auto compiled = compile_typeset_pdf(
      world, 2,
      [](std::size_t index, std::string& markup) {
        markup += "bubble align=right fill=#e7f3ff sender=\"Block " + std::to_string(index) + "\" text=\"two\"\n";
      },
      out);
  ASSERT_TRUE(compiled) << compiled.error();
  keep_pdf(out.text(), {{"Chat Export", "From source", "one", "Block 0", "two", "Block 1", "two"}, 1});
}

// ---------------------------------------------------------------- write_pdf

TEST(write_pdf, empty_list_gives_the_page_head_only) {
  FixedClock clock;
  std::string pdf = pdf_of("[]", PNG_ICON);
  EXPECT_TRUE(pdf.starts_with("%PDF-"));
  EXPECT_FALSE(contains(pdf, "/CreationDate"));
  keep_pdf(pdf, {{"Chat Export", "Generated: 2024-05-01 12:30:05"}, 1, true});
}

TEST(write_pdf, shows_the_logo_only_when_the_icon_is_an_image) {
  FixedClock clock;
  const std::string record = R"([{"sender":"A","text":"hi"}])";
  keep_pdf(pdf_of(record, PNG_ICON), {{"Chat Export", "Generated:", "A", "hi"}, 1, true});
  keep_pdf(pdf_of(record, JPEG_ICON), {{"Chat Export", "Generated:", "A", "hi"}, 1, true});
  // Text between the first and second comma is the payload.
  keep_pdf(pdf_of(record, std::string(PNG_ICON) + ",ignored"), {{"A", "hi"}, 1, true});
  for (std::string_view icon :
       {"assistant", "data:image/png;base64,not base64!", "data:image/png;base64", "data:text/plain;base64,aGk=", "",
        "data:image/png;base64,", "data:image/png;base64,,aGk="}) {
    SCOPED_TRACE(icon);
    keep_pdf(pdf_of(record, icon), {{"Chat Export", "Generated:", "A", "hi"}, 1, false});
  }
}

TEST(write_pdf, icon_bytes_that_are_no_image_fail_and_write_nothing) {
  TempDir dir;
  ConvertOptions options;
  options.format = "PDF";
  options.icon = "data:image/png;base64,aGVsbG8=";
  options.filter = "All Data";
  auto data = parse_json_document(R"([{"text":"a"}])");
  ASSERT_TRUE(data);
  std::string dest = dir.path("out.pdf");
  auto result = run_conversion(std::nullopt, std::move(*data), options, dest);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().starts_with(TYPESET_ERROR_PREFIX)) << result.error();
  EXPECT_TRUE(fs::is_empty(dir.path("")));
}

TEST(write_pdf, shows_every_field_as_written_with_defaults_for_missing_ones) {
  FixedClock clock;
  std::string pdf = pdf_of(R"([
    {"sender":"Quote \"q\" back\\slash","uid":"id\\\"1","timestamp":"2024-01-01 10:00","text":"He said \"hi\" \\ <b>&amp; {} $ % # _ ^ ~ \\textbf{x}"},
    {"text":"no sender, id or time"},
    {"from":"Bob","id":7,"date":"yesterday","message":"line one\nline two\n\nafter an empty line"}
  ])");
  keep_pdf(pdf, {{"Quote \"q\" back\\slash", "ID: id\\\"1", "2024-01-01 10:00",
                  "He said \"hi\" \\ <b>&amp; {} $ % # _ ^ ~ \\textbf{x}", "Unknown", "ID: N/A",
                  "no sender, id or time", "Bob", "ID: 7", "yesterday", "line one", "line two", "after an empty line"},
                 1});
}

TEST(write_pdf, colours_status_and_sides) {
  FixedClock clock;
  // Own messages (from_me) are right on the own colour; statuses online and active are green.
  keep_pdf(pdf_of(R"([{"sender":"Me","from_me":true,"status":"Active","text":"mine on the right"},
                      {"sender":"Other","status":"online","text":"theirs on the left"}])"),
           {{"Me", "mine on the right", "Other", "theirs on the left"},
            1,
            false,
            {"0.192157 0.635294 0.298039 rg", "0.905882 0.952941 1 rg"},
            {"0.745098 0.764706 0.788235 rg"},
            {"mine"},
            {"theirs"}});
  keep_pdf(pdf_of(R"([{"sender":"A","status":"away","text":"x"},{"sender":"B","status":"busy","text":"y"},
                      {"sender":"C","text":"z"}])"),
           {{"A", "x", "B", "y", "C", "z"},
            1,
            false,
            {"0.745098 0.764706 0.788235 rg"},
            {"0.192157 0.635294 0.298039 rg", "0.905882 0.952941 1 rg"}});
}

TEST(write_pdf, pages_grow_with_the_records_and_a_long_message_continues) {
  FixedClock clock;
  for (int count : {1, 60, 600}) {
    SCOPED_TRACE(count);
    std::string json = "[";
    std::vector<std::string> texts;
    for (int i = 0; i < count; ++i) {
      json += std::string(i ? "," : "") + R"({"sender":"S)" + std::to_string(i) + R"(","text":"message number )" +
              std::to_string(i) + R"("})";
      texts.push_back("message number " + std::to_string(i));
    }
    int pages = count == 1 ? 1 : count == 60 ? 5 : 43;
    keep_pdf(pdf_of(json + "]"), {texts, pages});
  }
  std::string long_text = paragraphs(45, "lorem ipsum dolor sit amet consectetur adipiscing elit ");
  keep_pdf(pdf_of(R"([{"sender":"Before","text":"short"},{"sender":"Long","from_me":true,"text":")" + long_text +
                  R"("},{"sender":"After","text":"the end"}])"),
           {{"Before", "short", "Long", "Paragraph 0:", "Paragraph 44:", "After", "the end"}, 4});
}

TEST(write_pdf, scripts_emoji_and_a_three_page_message_for_the_eye) {
  FixedClock clock;
  std::string long_text = paragraphs(45, "lorem ipsum dolor sit amet consectetur adipiscing elit ");
  std::string pdf = pdf_of(
      R"([
    {"sender":"Alice","uid":"u1","status":"online","timestamp":"10:00","text":"Emoji 👋🏽 👨‍👩‍👧‍👦 🇩🇪 🇯🇵 ❤️ ✅ and digits 0123456789 # *"},
    {"sender":"Me","from_me":true,"uid":"me","timestamp":"10:01","text":"مرحبا بالعالم"},
    {"sender":"דוד","uid":"u3","status":"active","timestamp":"10:02","text":"שלום עולם with English"},
    {"sender":"王小明","uid":"u4","timestamp":"10:03","text":"你好，世界！这是一条中文消息。"},
    {"sender":"Word","text":")" +
          std::string(272, 'w') +
          R"( https://example.com/a/very/long/path/that/goes/on/and/on/and/on/and/on/and/on/and/on/and/on/and/on"},
    {"sender":"Long","from_me":true,"text":")" +
          long_text + R"("}
  ])",
      PNG_ICON);
  std::string path = keep_pdf(
      pdf, {{"Alice", "ID: u1", "10:00", "王小明", "你好，世界！这是一条中文消息。", "Paragraph 44:"}, 0, true});
  // The reader checks render this one into the artefacts.
  std::ofstream(path + ".render") << "";
}

// Texts that have broken layout code elsewhere: NUL (which Pango does not take),
// control and direction-override characters, a word longer than a layout piece, thousands of
// empty lines, and a sender name longer than a page.
TEST(write_pdf, hostile_texts_still_give_a_valid_document) {
  FixedClock clock;
  std::string newlines;
  for (int i = 0; i < 3000; ++i) newlines += "\\n";
  std::string json = R"([
    {"sender":"nul\u0000name","text":"a\u0000b after NUL"},
    {"sender":"ctl","text":"bell\u0007 esc\u001b del\u007f \u202eoverride\u202c \ufeffbom"},
    {"sender":"word","text":")" +
                     std::string(20000, 'z') + R"("},
    {"sender":"lines","text":"top)" +
                     newlines + R"(bottom"},
    {"sender":")" + std::string(200000, 'n') +
                     R"(","text":"after a huge name"},
    {"sender":"last","text":"the end"}
  ])";
  // The NUL becomes U+FFFD, and the name keeps its bold and the gap before "ID:" in their places.
  keep_pdf(pdf_of(json), {{"nul\uFFFDname ID: N/A", "a\uFFFDb after NUL", "ctl", "bell", "word", "zzzz", "lines", "top",
                           "bottom", "after a huge name", "last", "the end"}});
}

// No creation date and drawing in record order: the same records give the same bytes, however
// the shaping was spread over the workers.
TEST(write_pdf, the_same_records_give_the_same_file) {
  FixedClock clock;
  std::string json = "[";
  for (int i = 0; i < 3000; ++i)
    json += std::string(i ? "," : "") + R"({"sender":"S)" + std::to_string(i % 7) + R"(","text":"message )" +
            std::to_string(i) + R"( 👋 مرحبا 你好"})";
  json += "]";
  std::string first = pdf_of(json, PNG_ICON);
  EXPECT_EQ(pdf_of(json, PNG_ICON), first);
}

// ---------------------------------------------------------------- every script, emoji, workers

namespace {

// A message in each script people chat in, and what of it reads back as text: all of it but
// the emoji, which are drawn as pictures.
struct ScriptMessage {
  std::string_view script, text, reads_back;
};
constexpr ScriptMessage SCRIPT_MESSAGES[] = {
    {"Latin", "Zwölf Boxkämpfer jagen Viktor quer über den großen Sylter Deich", ""},
    {"Greek", "Ξεσκεπάζω την ψυχοφθόρα βδελυγμία", ""},
    {"Cyrillic", "Съешь же ещё этих мягких французских булок", ""},
    {"Arabic", "مرحبا بالعالم كيف حالك", ""},
    {"Hebrew", "שלום עולם מה שלומך", ""},
    {"Devanagari", "नमस्ते दुनिया आप कैसे हैं", ""},
    {"Bengali", "হ্যালো বিশ্ব আপনি কেমন আছেন", ""},
    {"Tamil", "வணக்கம் உலகம் எப்படி இருக்கிறீர்கள்", ""},
    {"Thai", "สวัสดีชาวโลก สบายดีไหม", ""},
    {"Lao", "ສະບາຍດີໂລກ ເຈົ້າສະບາຍດີບໍ່", ""},
    {"Khmer", "សួស្តីពិភពលោក អ្នកសុខសប្បាយទេ", ""},
    {"Myanmar", "မင်္ဂလာပါ ကမ္ဘာလောက နေကောင်းလား", ""},
    {"Georgian", "გამარჯობა მსოფლიო როგორ ხარ", ""},
    {"Armenian", "Բարև աշխարհ ինչպես ես", ""},
    {"Ethiopic", "ሰላም ዓለም እንዴት ነህ", ""},
    {"Hangul", "안녕하세요 세계 오늘 어떻게 지내세요", ""},
    {"Han", "你好世界 今天天气很好 大丈夫", ""},
    {"Kana", "こんにちは世界 すみません カタカナ", ""},
    {"Emoji", "Wave 👋🏽 family 👨‍👩‍👧‍👦 flag 🇩🇪 heart ❤️ done ✅ party 🎉",
     "Wave family flag heart done party"},
};
constexpr int SCRIPT_MESSAGE_EMOJI = 6;

// Records whose words come from many scripts, some pages long, with senders and times in them
// too (bold and small type): each script's fonts are first met at once on several workers. Every
// fourth record is a short one whose digits are set in the Japanese font's company, and every
// fourth a long run of kana that breaks between kerned letters: a worker that met the short one
// first, while measuring fonts in the wrong order, broke the long ones elsewhere.
std::string mixed_scripts_json(int count) {
  static constexpr std::string_view WORDS[] = {
      "hello",    "meeting",    "after", "すみません", "よろしく", "大丈夫", "東京,",    "駅",
      "좋아요",   "감사합니다", "你好",  "明日",       "🎉",        "💯",      "👍🏽", "مرحبا",
      "الاجتماع", "שלום",       "नमस्ते",  "বিশ্ব",       "வணக்கம்",    "สวัสดี",   "ສະບາຍດີ",   "សួស្តី",
      "မင်္ဂလာပါ",  "გამარჯობა",  "Բարև",  "ሰላም",        "Привет",   "Γειά",   "\"late\"", "café"};
  constexpr std::size_t N = std::size(WORDS);
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t below) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % below;
  };
  std::string json = "[";
  for (int i = 0; i < count; ++i) {
    std::string text;
    if (i % 4 == 0) {
      text = "12 ま";
    } else if (i % 4 == 1) {
      text = "x ";
      for (int k = 0; k < 50 + i % 9; ++k) text += "ませんか";
    } else {
      for (std::uint32_t w = 0, words = 3 + next(60); w < words; ++w)
        text += std::string(w ? " " : "") + std::string(WORDS[next(N)]);
    }
    json += i ? ",{\"sender\":" : "{\"sender\":";
    append_json_string(json, WORDS[i % N]);
    json += ",\"timestamp\":";
    append_json_string(json, WORDS[(i * 7) % N]);
    json += ",\"text\":";
    append_json_string(json, text);
    json += "}";
  }
  return json + "]";
}

}  // namespace

TEST(typeset_unknown_glyphs, no_script_people_chat_in_lacks_a_font) {
  for (const auto& message : SCRIPT_MESSAGES) {
    SCOPED_TRACE(message.script);
    EXPECT_EQ(typeset_unknown_glyphs(message.text), 0);
  }
  // A private-use character has no font: the count sees it.
  EXPECT_EQ(typeset_unknown_glyphs("a \U0010FFFD b"), 1);
}

// Right-to-left lines read back in reading order (the drawing order runs right to left); the
// others in drawing order, which keeps marks drawn below a letter with it.
TEST(write_pdf, every_script_reads_back_as_written) {
  FixedClock clock;
  for (bool right_to_left : {false, true}) {
    SCOPED_TRACE(right_to_left);
    std::vector<std::pair<std::string, std::string>> records;
    std::vector<std::string> texts;
    for (const auto& message : SCRIPT_MESSAGES) {
      if ((message.script == "Arabic" || message.script == "Hebrew") != right_to_left) continue;
      records.emplace_back(message.script, message.text);
      texts.emplace_back(message.script);
      texts.emplace_back(message.reads_back.empty() ? message.text : message.reads_back);
    }
    Expected expected{texts};
    expected.reading_order = right_to_left;
    expected.images = expected.image_uses = right_to_left ? 0 : SCRIPT_MESSAGE_EMOJI;
    std::string path = keep_pdf(pdf_of(records_json(records)), expected);
    std::ofstream(path + ".render") << "";
  }
}

// Cairo names an image in a page's resources at every paint: each emoji is stored once and every
// use drawn, with no name twice in any resource dictionary.
TEST(write_pdf, repeated_emoji_are_stored_once_and_every_use_is_drawn) {
  FixedClock clock;
  std::vector<std::pair<std::string, std::string>> records;
  for (int i = 0; i < 4; ++i)
    records.emplace_back("S" + std::to_string(i), "😀 🎉 ❤️ and again 😀 🎉 ❤️");
  std::string pdf = pdf_of(records_json(records));
  EXPECT_EQ(repeated_image_names(pdf), std::vector<std::string>{});
  Expected expected{{"S0", "and again", "S3", "and again"}, 1};
  expected.images = 3;
  expected.image_uses = 24;
  keep_pdf(pdf, expected);
}

// Shaping runs on every worker with a font map of its own: the pages must not depend on how
// many workers there are or on which of them met which font first.
TEST(write_pdf, the_pages_do_not_depend_on_the_workers) {
  std::string json = mixed_scripts_json(240);
  auto pdf_on = [&](int workers) {
    tbb::global_control limit(tbb::global_control::max_allowed_parallelism, std::size_t(workers));
    return pdf_of(json);
  };
  int all = int(std::max(2u, std::thread::hardware_concurrency()));
  {
    FixedClock clock;
    std::string one = pdf_on(1);
    for (int workers : {2, all, all, all}) {
      SCOPED_TRACE(workers);
      std::string again = pdf_on(workers);
      auto differs = std::mismatch(one.begin(), one.end(), again.begin(), again.end());
      EXPECT_TRUE(again == one) << "first difference at byte " << (differs.first - one.begin());
    }
  }
  // On the real clock only the generation time differs: an independent reader compares where
  // every word of the pages lies.
  Expected first_run{{"hello"}};
  std::string first = keep_pdf(pdf_on(1), first_run);
  Expected other_run{{"hello"}};
  other_run.same_pages_as = fs::path(first).filename().string();
  keep_pdf(pdf_on(all), other_run);
}

namespace {

// Takes address space for good without touching it, as what a long document's fonts and heaps
// hold takes it. A refused mapping is let be: the limit is then reached.
void hold_address_space(std::size_t bytes) {
  mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
}

constexpr std::size_t MIB = std::size_t{1} << 20;

// Typesets, under an address-space limit, a document that holds more of it as it grows and meets
// a script not met before in every round; exits 0 when it answers success or running out of
// memory, 1 on any other answer. Any other end is a signal.
[[noreturn]] void typeset_a_growing_document_under_a_limit() {
  std::size_t used = 0;
  std::ifstream("/proc/self/statm") >> used;
  used *= std::size_t(sysconf(_SC_PAGESIZE));
  // Enough to start shaping on one worker.
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = used + 480 * MIB;
  setrlimit(RLIMIT_AS, &limit);
  constexpr std::size_t BLOCKS = 1024 * std::size(SCRIPT_MESSAGES);
  TypesetWorld world = build_typeset_world("page title=\"Chat Export\"\n", {});
  TextSink out;
  std::expected<void, std::string> compiled;
  try {
    compiled = compile_typeset_pdf(
        world, BLOCKS,
        [](std::size_t index, std::string& markup) {
          // After the first round has started: room for a few rounds, then 48 MiB more every round.
          if (index == 0) {
            rlimit now{};
            getrlimit(RLIMIT_AS, &now);
            std::size_t in_use = 0;
            std::ifstream("/proc/self/statm") >> in_use;
            in_use *= std::size_t(sysconf(_SC_PAGESIZE));
            std::size_t left = now.rlim_cur - in_use;
            if (left > 320 * MIB) hold_address_space(left - 320 * MIB);
          } else if (index % 64 == 0) {
            hold_address_space(3 * MIB);
          }
          const ScriptMessage& message = SCRIPT_MESSAGES[index / 1024 % std::size(SCRIPT_MESSAGES)];
          markup += "bubble sender=\"" + std::string(message.script) + "\" text=\"" + std::string(message.text) + " " +
                    std::to_string(index) + "\"\n";
        },
        out);
  } catch (...) {  // as the conversion answers what a writer throws
    compiled = std::unexpected(current_failure_text());
  }
  std::_Exit(compiled || compiled.error() == OUT_OF_MEMORY_TEXT ? 0 : 1);
}

}  // namespace

// Pango and Cairo end the process where an allocation fails: a document whose needs outgrow the
// address space is answered with running out of memory before they run short.
TEST(compile_typeset_pdf, a_document_outgrowing_the_address_space_gets_the_memory_answer) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(typeset_a_growing_document_under_a_limit(), ::testing::ExitedWithCode(0), "");
}
