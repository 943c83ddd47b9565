#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_dir.hpp"
#include "tests/writers/package_reading.hpp"
#include "tests/writers/record_fixtures.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view OTT_TYPE = "application/vnd.oasis.opendocument.text-template";
constexpr std::string_view CONTENT_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">\n"
    "  <office:body><office:text>\n    ";
constexpr std::string_view CONTENT_TAIL = "\n  </office:text></office:body>\n</office:document-content>";
constexpr std::string_view MANIFEST =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">\n"
    "  <manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.text-template\"/>\n"
    "  <manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>\n"
    "</manifest:manifest>";

std::vector<ZipEntry> ott_of(std::string_view json) { return package_of(write_ott, records_of(json), "ott"); }

}  // namespace

TEST(write_ott, an_empty_list_gives_the_stored_media_type_the_manifest_and_an_empty_text) {
  auto entries = ott_of("[]");
  ASSERT_EQ(entry_names(entries), (std::vector<std::string>{"mimetype", "META-INF/manifest.xml", "content.xml"}));
  EXPECT_EQ(entries[0].method, 0);
  EXPECT_EQ(entries[0].content, OTT_TYPE);
  EXPECT_EQ(entries[1].method, 8);
  EXPECT_EQ(entries[1].content, MANIFEST);
  EXPECT_EQ(entries[2].method, 8);
  EXPECT_EQ(entries[2].content, std::string(CONTENT_HEAD) + std::string(CONTENT_TAIL));
  // The text body's head and tail, as long as the format asks: the first paragraph would go
  // between them.
  EXPECT_EQ(entries[2].content.size(), 222u + 58u);
  EXPECT_EQ(entries[2].content.find("<office:text>\n    ") + 18, 222u);
  for (const auto& entry : entries) EXPECT_EQ(entry.dos_date_time, DOS_EPOCH) << entry.name;
}

TEST(build_ott_paragraphs, writes_sender_and_text_escaped) {
  struct Case {
    std::string_view json, paragraph;
  };
  const Case cases[] = {
      {R"([{"sender":"A & B","text":"x<y"}])", "<text:p>A &amp; B: x&lt;y</text:p>"},
      {R"([{"text":"no sender"}])", "<text:p>Unknown: no sender</text:p>"},
      {R"([{"sender":"s","text":"line\nnext\tend"}])", "<text:p>s: line\nnext\tend</text:p>"},
      // Characters XML forbids would make the document unreadable.
      {R"([{"sender":"\u0001","text":"a\u0000b\uffff"}])", "<text:p>\uFFFD: a\uFFFDb\uFFFD</text:p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    auto paragraphs = build_ott_paragraphs(records_of(c.json));
    ASSERT_EQ(paragraphs.size(), 1u);
    EXPECT_EQ(paragraphs[0], c.paragraph);
    ott_of(c.json);
  }
}

TEST(write_ott, joins_the_paragraphs_of_many_records_in_order) {
  RecordList records = records_of(many_records_json(20000));
  auto entries = package_of(write_ott, records, "ott");
  ASSERT_EQ(entries.size(), 3u);
  std::string expected(CONTENT_HEAD);
  auto paragraphs = build_ott_paragraphs(records);
  for (std::size_t i = 0; i < paragraphs.size(); ++i) expected += (i ? "\n    " : "") + paragraphs[i];
  EXPECT_TRUE(entries[2].content == expected + std::string(CONTENT_TAIL));
  EXPECT_TRUE(entries[2].content.find("<text:p>Unknown: message 19999 \u00fc\n</text:p>") != std::string::npos);
}

TEST(write_ott, writes_the_same_bytes_twice) {
  TempDir dir;
  RecordList records = records_of(many_records_json(500));
  ASSERT_TRUE(write_output_file(write_ott, WriterKind::Package, records, dir.path("a.ott")));
  ASSERT_TRUE(write_output_file(write_ott, WriterKind::Package, records, dir.path("b.ott")));
  EXPECT_EQ(read_file(dir.path("a.ott")), read_file(dir.path("b.ott")));
}

TEST(write_ott, a_missing_folder_gives_the_system_text_and_no_file) {
  TempDir dir;
  std::string path = dir.path("missing/out.ott");
  auto written = write_output_file(write_ott, WriterKind::Package, records_of("[]"), path);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(write_ott, replaces_every_character_xml_forbids) {
  auto entries = package_of(write_ott, records_with_members(forbidden_characters_json()), "ott");
  ASSERT_FALSE(entries.empty());
  for (const auto& entry : entries) {
    if (entry.name.ends_with(".ttf")) continue;
    EXPECT_FALSE(holds_forbidden_character(entry.content)) << entry.name;
  }
}
