#include "convert/formats.hpp"

#include <gtest/gtest.h>

#include <string_view>

using namespace parlevo;

namespace {

struct ExtensionCase {
  std::string_view label, extension;
};

// Every label the interface offers, with the extension its output files get.
constexpr ExtensionCase OFFERED_LABELS[] = {
    {"CSV", "csv"},         {"TXT", "txt"},       {"HTML", "html"},       {"MARKDOWN", "md"},
    {"XML", "xml"},         {"YAML", "yaml"},     {"JSONL", "jsonl"},     {"SQL Script", "sql"},
    {"BSON", "bson"},       {"PDF", "pdf"},       {"DOCX", "docx"},       {"DOC", "doc"},
    {"XLSX", "xlsx"},       {"XLS", "xls"},       {"RTF", "rtf"},         {"EPUB", "epub"},
    {"SVG", "svg"},         {"SQLite", "sqlite"}, {"DB", "db"},           {"DBF", "dbf"},
    {"ACCDB", "accdb"},     {"MDB", "mdb"},       {"PARQUET", "parquet"}, {"XPS", "xps"},
    {"PCL", "pcl"},         {"OTT", "ott"},       {"AVRO", "avro"},       {"MSGPACK", "msgpack"},
    {"TOML", "toml"},       {"VCARD", "vcf"},     {"ICS", "ics"},         {"PROTOBUF", "pb"},
    {"LATEX", "tex"},       {"ODS", "ods"},       {"CBOR", "cbor"},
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
    "\xEF\xBB\xBF" "CSV",
};

}  // namespace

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
