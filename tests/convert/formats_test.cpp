#include "convert/formats.hpp"
#include "tests/support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

using namespace parlevo;

namespace {

struct ExtensionCase {
  std::string_view label, extension;
};

// Every label the interface offers, with the extension its output files get.
constexpr ExtensionCase OFFERED_LABELS[] = {
    {"CSV", "csv"},     {"TXT", "txt"},     {"HTML", "html"},       {"MARKDOWN", "md"}, {"XML", "xml"},
    {"YAML", "yaml"},   {"JSONL", "jsonl"}, {"SQL Script", "sql"},  {"BSON", "bson"},   {"PDF", "pdf"},
    {"DOCX", "docx"},   {"DOC", "doc"},     {"XLSX", "xlsx"},       {"XLS", "xls"},     {"RTF", "rtf"},
    {"EPUB", "epub"},   {"SVG", "svg"},     {"SQLite", "sqlite"},   {"DB", "db"},       {"DBF", "dbf"},
    {"ACCDB", "accdb"}, {"MDB", "mdb"},     {"PARQUET", "parquet"}, {"XPS", "xps"},     {"PCL", "pcl"},
    {"OTT", "ott"},     {"AVRO", "avro"},   {"MSGPACK", "msgpack"}, {"TOML", "toml"},   {"VCARD", "vcf"},
    {"ICS", "ics"},     {"PROTOBUF", "pb"}, {"LATEX", "tex"},       {"ODS", "ods"},     {"CBOR", "cbor"},
};
static_assert(std::size(OFFERED_LABELS) == 35);

// Texts outside the table: whole-text, byte-for-byte matching only.
constexpr std::string_view OTHER_LABELS[] = {
    "VCF",  // a dispatch label, but no offered row
    "JSON",
    "",
    "pdf",
    "latex",
    "Markdown",
    "SQL script",
    "SQL Script ",
    " CSV",
    "SQLITE",
    "CSVX",
    "CS",
    "MARKDOWNS",
    "PROTOBUFFER",
    "X",
    "SQL\tScript",
    std::string_view("CSV\0", 4),
    "\xEF\xBB\xBF"
    "CSV",
};

std::string interface_formats_source() {
  return parlevo::testing::read_file(std::string(PARLEVO_SOURCE_DIR) + "/ui/src/lib/formats.ts");
}

// The part of the source from `start` to the first line that closes a table after it.
std::string table_after(const std::string& source, std::string_view start) {
  std::size_t begin = source.find(start);
  if (begin == std::string::npos) return {};
  return source.substr(begin, source.find("\n};", begin) - begin);
}

std::multiset<std::string> all_matches(const std::string& text, const std::regex& pattern) {
  std::multiset<std::string> found;
  for (auto m = std::sregex_iterator(text.begin(), text.end(), pattern); m != std::sregex_iterator(); ++m)
    found.insert((*m)[1].matched ? (*m)[1].str() : (*m)[2].str());
  return found;
}

}  // namespace

TEST(format_table, agrees_with_the_interface_on_labels_and_extensions) {
  std::string source = interface_formats_source();
  ASSERT_FALSE(source.empty()) << "ui/src/lib/formats.ts not found";
  std::multiset<std::string> offered;
  std::map<std::string, std::string> extensions;
  for (const FormatRow& row : format_table())
    if (row.offered) {
      offered.insert(std::string(row.label));
      extensions[std::string(row.label)] = std::string(row.extension);
    }
  ASSERT_EQ(offered.size(), 35u);

  // The grid's rows: each label once, and exactly the labels the engine offers.
  std::string grid = table_after(source, "export const output_formats");
  EXPECT_EQ(all_matches(grid, std::regex(R"re(\{ id: "([^"]+)")re")), offered);

  // The interface's extension table, key by key.
  std::string table = table_after(source, "const EXTENSIONS");
  std::regex entry(R"re((?:"([^"]+)"|([A-Za-z]+)): "([a-z]+)")re");
  std::map<std::string, std::string> interface_extensions;
  for (auto m = std::sregex_iterator(table.begin(), table.end(), entry); m != std::sregex_iterator(); ++m)
    interface_extensions[(*m)[1].matched ? (*m)[1].str() : (*m)[2].str()] = (*m)[3].str();
  EXPECT_EQ(interface_extensions, extensions);
}

TEST(file_extension_for, gives_the_extension_of_every_offered_label) {
  for (const auto& c : OFFERED_LABELS) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(file_extension_for(c.label), c.extension);
  }
}

TEST(file_extension_for, gives_json_for_any_other_text) {
  for (std::string_view label : OTHER_LABELS) {
    SCOPED_TRACE(label);
    EXPECT_EQ(file_extension_for(label), "json");
  }
}
