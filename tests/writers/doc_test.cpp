#include <gtest/gtest.h>

#include <string>

#include "tests/writers/writer_test_support.hpp"
#include "writers/writers.hpp"

using namespace parlevo;
using namespace parlevo::testing;

namespace {

constexpr std::string_view DOC_HEAD =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Word.Document\"?>\n"
    "<w:wordDocument xmlns:w=\"http://schemas.microsoft.com/office/word/2003/wordml\">\n"
    "<w:body>\n";
constexpr std::string_view DOC_TAIL = "</w:body>\n</w:wordDocument>";

std::string doc_of(std::string_view json) {
  std::string doc = text_of(write_doc, records_of(json));
  keep_output(doc, "doc");
  return doc;
}

std::string paragraphs(std::string_view head, std::string_view time, std::string_view text) {
  return "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>" + std::string(head) + " - </w:t></w:r><w:r><w:rPr><w:i/></w:rPr><w:t>" +
         std::string(time) + "</w:t></w:r></w:p>\n<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>\n<w:p/>\n";
}

}  // namespace

TEST(write_doc, empty_list_gives_head_and_tail) {
  EXPECT_EQ(doc_of("[]"), std::string(DOC_HEAD) + std::string(DOC_TAIL));
}

TEST(write_doc, writes_three_paragraphs_per_record) {
  EXPECT_EQ(doc_of(R"([
    {"sender":"Tom & Jerry","uid":"7","status":"Online","timestamp":"2024-01-31T10:00:00Z","text":"say \"hi\" & 'bye'"},
    {"text":"two\nlines"},
    {"sender":"ctl","text":"a\u0000b\uFFFEc"}])"),
            std::string(DOC_HEAD) +
                paragraphs("Tom &amp; Jerry (ID: 7) [online]", "2024-01-31T10:00:00Z",
                           "say &quot;hi&quot; &amp; &apos;bye&apos;") +
                paragraphs("Unknown (ID: N/A) [offline]", "", "two\nlines") +
                paragraphs("ctl (ID: N/A) [offline]", "", "a\uFFFDb\uFFFDc") + std::string(DOC_TAIL));
}
