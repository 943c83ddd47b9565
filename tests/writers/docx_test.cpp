#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "convert/conversion.hpp"
#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "engine/keys.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/icon_fixtures.hpp"
#include "tests/writers/package_reading.hpp"
#include "tests/writers/writer_test_support.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;
namespace fs = std::filesystem;

namespace {

// Small images as an icon would carry them: a 4x4 JPEG, a 3x2 PNG with a palette and
// transparency, a 2x2 GIF, and an SVG that is no raster image.
constexpr std::string_view JPEG_ICON =
    "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/"
    "2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDR"
    "ENDg8QEBEQCgwSExIQEw8QEBD/"
    "2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEB"
    "D/wAARCAAEAAQDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAAAAAAAAD/"
    "xAAVAQEBAAAAAAAAAAAAAAAAAAAHCP"
    "/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ACpaAPf/2Q==";
constexpr std::string_view PNG_ICON =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAMAAAACAQMAAACnuvRZAAAABGdBTUEAALGPC/"
    "xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAA"
    "CA6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABlBMVEX/AAD///"
    "9BHTQRAAAAAXRSTlOArV5bRgAAAAFiS0dEAf8CLd4AAAAHdElNRQfqDBERMTs87GhuAA"
    "AADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAJXRFWHRkYXRlOmNyZWF0ZQAyMDI2LTEyLTE3VDE3OjQ5OjU5KzAwOjAwZCnGIgAAACV0RVh0ZGF0ZTpt"
    "b2"
    "RpZnkAMjAyNi0xMi0xN1QxNzo0OTo1OSswMDowMBV0fp4AAAAASUVORK5CYII=";
constexpr std::string_view GIF_ICON =
    "data:image/gif;base64,R0lGODlhAgACAPAAAACAAAAAACH5BAAAAAAALAAAAAACAAIAAAIChFEAOw==";
constexpr std::string_view SVG_ICON =
    "data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=";
// A Radiance HDR whose run-length data stops after its first scanline header, and a PSD header of
// 16,000 x 16,000 pixels without pixels: raster images of types icons are not drawn from.
constexpr std::string_view TRUNCATED_HDR_ICON =
    "data:image/vnd.radiance;base64,Iz9SQURJQU5DRQpGT1JNQVQ9MzItYml0X3JsZV9yZ2JlCgotWSA4ICtYIDgKAgIACA==";
constexpr std::string_view HUGE_PSD_ICON =
    "data:image/vnd.adobe.photoshop;base64,OEJQUwABAAAAAAAAAAMAAD6AAAA+gAAIAAMAAAAAAAAAAAAAAAAAAA==";

constexpr std::string_view ALICE_ALICE_BOB = R"([
  {"sender": "Alice", "text": "first", "timestamp": "2024-05-01 10:00", "status": "active", "id": "a1"},
  {"sender": "Alice", "text": "second", "from_me": true, "status": "away"},
  {"sender": "Bob", "text": "third"}
])";

// What the reader checks must find per record (they work out the paragraphs themselves):
// the values the field helpers give, and whether the icon shows.
std::string expected_document(const RecordList& records, bool pictures) {
  std::string json = std::string("{\"pictures\":") + (pictures ? "true" : "false") + ",\"records\":[";
  for (std::size_t r = 0; r < records.size(); ++r) {
    const ChatRecord& record = records[r];
    auto field = [&](std::string_view key, std::string_view text) {
      json += ",\"";
      json += key;
      json += "\":";
      append_json_string(json, text);
    };
    json += r ? ",{\"own\":" : "{\"own\":";
    json += is_received(record) ? "false" : "true";
    field("sender", sender_name(record));
    field("id", sender_id(record));
    field("status", is_online_status(sender_status(record)) ? "[ONLINE]" : "[OFFLINE]");
    field("time", first_field(record, TIMESTAMP_KEYS));
    field("text", message_text(record));
    json += "}";
  }
  return json + "]}";
}

struct Docx {
  std::string file;
  std::vector<ZipEntry> entries;

  const ZipEntry* entry(std::string_view name) const {
    for (const auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  std::string document() const { return entry("word/document.xml") ? entry("word/document.xml")->content : ""; }
};

// Writes the document and keeps it, with what the readers must find, for the reader checks.
Docx docx_of(const RecordList& records, std::string_view icon) {
  FixedClock clock;
  TempDir dir;
  std::string dest = dir.path("out.docx");
  auto written = write_output_file(write_docx, WriterKind::Package, records, dest, {.icon = icon});
  EXPECT_TRUE(written) << written.error();
  if (!written) return {};
  auto entries = read_package(dest);
  EXPECT_TRUE(entries) << entries.error();
  Docx docx{read_file(dest), entries ? *entries : std::vector<ZipEntry>{}};
  bool pictures = docx.entry("word/media/icon.png") != nullptr;
  std::string kept = keep_output(docx.file, "docx");
  std::ofstream(kept + ".expected.json", std::ios::binary) << expected_document(records, pictures);
  return docx;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::size_t paragraphs_in(const std::string& document) {
  return count_of(document, "<w:p>") + count_of(document, "<w:p/>");
}

// Senders in runs of three over many pieces of the parallel formatting, so that groups
// continue across the pieces' borders.
std::string grouped_records_json(std::size_t count) {
  std::string json = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) json += ",";
    json += R"({"sender":"s)" + std::to_string(i / 3) + R"(","text":"message )" + std::to_string(i) +
            R"(","from_me":)" + (i % 2 ? "true" : "false") + "}";
  }
  return json + "]";
}

}  // namespace

TEST(write_docx, packages_the_parts_word_processors_expect) {
  Docx docx = docx_of(records_of(ALICE_ALICE_BOB), PNG_ICON);
  EXPECT_EQ(entry_names(docx.entries),
            (std::vector<std::string>{"[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels",
                                      "word/styles.xml", "word/media/icon.png", "word/document.xml"}));
  EXPECT_NE(docx.entry("word/_rels/document.xml.rels")->content.find("Target=\"media/icon.png\""), std::string::npos);
  EXPECT_TRUE(docx.entry("word/media/icon.png")->content.starts_with("\x89PNG\r\n\x1A\n"));
  EXPECT_EQ(docx.entry("word/media/icon.png")->method, 0);
  EXPECT_EQ(docx.entry("word/document.xml")->method, 8);
}

// Every picture refers to the one image part; without a raster icon there is neither.
TEST(write_docx, shows_the_icon_only_when_it_is_a_raster_image) {
  struct Case {
    std::string_view name, icon;
    bool pictures;
  };
  // Each scan of a progressive JPEG passes over the whole picture again.
  const std::string scans_256 = data_url(progressive_jpeg(255)), scans_257 = data_url(progressive_jpeg(256));
  const Case cases[] = {
      {"PNG", PNG_ICON, true},
      {"JPEG", JPEG_ICON, true},
      {"GIF", GIF_ICON, true},
      {"SVG", SVG_ICON, false},
      {"not a data URL", "assistant", false},
      {"payload not Base64", "data:image/png;base64,not*base64", false},
      {"Base64 of no image", "data:image/png;base64,aGVsbG8gd29ybGQ=", false},
      {"no icon", "", false},
      {"empty payload", "data:image/png;base64,", false},
      {"truncated Radiance HDR", TRUNCATED_HDR_ICON, false},
      {"PSD of 256 megapixels", HUGE_PSD_ICON, false},
      {"progressive JPEG of 256 scans", scans_256, true},
      {"progressive JPEG of 257 scans", scans_257, false},
  };
  RecordList records = records_of(ALICE_ALICE_BOB);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Docx docx = docx_of(records, c.icon);
    EXPECT_EQ(docx.entry("word/media/icon.png") != nullptr, c.pictures);
    EXPECT_EQ(count_of(docx.entry("word/_rels/document.xml.rels")->content, "media/icon.png"), c.pictures ? 1u : 0u);
    EXPECT_EQ(count_of(docx.document(), "<w:drawing>"), c.pictures ? records.size() + 1 : 0);
    EXPECT_EQ(count_of(docx.document(), "r:embed=\"rId2\""), c.pictures ? records.size() + 1 : 0);
  }
}

// Three paragraphs of head; per record a header, the message and a spacer, and one empty
// paragraph before each group.
TEST(write_docx, gives_three_paragraphs_a_record_and_one_a_group) {
  struct Case {
    std::string_view name, json;
    std::size_t paragraphs;
  };
  constexpr Case cases[] = {
      {"empty list", "[]", 3},
      {"Alice, Alice, Bob", ALICE_ALICE_BOB, 3 + 9 + 2},
      {"alice and Alice are two groups", R"([{"sender":"alice","text":"a"},{"sender":"Alice","text":"b"}])", 3 + 6 + 2},
      {"no sender reads Unknown, one group", R"([{"text":"a"},{"text":"b"},{"sender":"Unknown","text":"c"}])",
       3 + 9 + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::string_view icon : {std::string_view(), PNG_ICON}) {
      Docx docx = docx_of(records_of(c.json), icon);
      EXPECT_EQ(paragraphs_in(docx.document()), c.paragraphs);
    }
  }
}

TEST(write_docx, head_and_header_runs_carry_the_record_values) {
  Docx docx = docx_of(records_of(ALICE_ALICE_BOB), "");
  const std::string document = docx.document();
  for (std::string_view text :
       {">Chat Export<", ">Generated: 2024-05-01 12:30:05 | Total Records: 3<", ">Alice <", ">ID: a1 | [ONLINE] <",
        ">[2024-05-01 10:00]<", ">ID: N/A | [OFFLINE] <", ">[]<", ">third<"}) {
    SCOPED_TRACE(text);
    EXPECT_NE(document.find(text), std::string::npos);
  }
}

// Markup, characters XML forbids, blanks and line breaks inside one message.
TEST(write_docx, texts_enter_the_document_as_they_are) {
  Docx docx = docx_of(records_with_members(R"([
    {"sender": "<b>A&B</b> \"q\"", "text": "line one\nline two\ttab  ", "uid": "\u0001\ufffe"},
    {"sender": "caf\u00e9 \ud83d\ude00", "message": " \u4e2d\u6587 ", "time": "\u0000"}
  ])"),
                      JPEG_ICON);
  EXPECT_NE(docx.document().find("&lt;b&gt;A&amp;B&lt;/b&gt; &quot;q&quot; <"), std::string::npos);
}

TEST(write_docx, groups_continue_across_the_pieces_of_a_large_document) {
  RecordList records = records_of(grouped_records_json(7000));
  Docx docx = docx_of(records, GIF_ICON);
  EXPECT_EQ(paragraphs_in(docx.document()), 3 + 3 * 7000 + (7000 + 2) / 3);
  EXPECT_EQ(count_of(docx.document(), "<w:ind w:left=\"420\" w:right=\"0\"/>"), 2 * (7000 - (7000 + 2) / 3));
}

TEST(write_docx, a_missing_destination_folder_leaves_no_file) {
  TempDir dir;
  ConvertOptions options;
  options.format = "DOCX";
  options.filter = "All Data";
  auto input = parse_json_document(ALICE_ALICE_BOB);
  ASSERT_TRUE(input);
  auto result = run_conversion(std::nullopt, std::move(*input), options, dir.path("missing/out.docx"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "No such file or directory");
  EXPECT_TRUE(fs::is_empty(dir.root()));
}
