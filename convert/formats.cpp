#include "engine/formats.hpp"

#include <array>
#include <utility>

namespace parlevo {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 35> EXTENSIONS{{
    {"CSV", "csv"},       {"TXT", "txt"},         {"HTML", "html"},     {"MARKDOWN", "md"},
    {"XML", "xml"},       {"YAML", "yaml"},       {"JSONL", "jsonl"},   {"SQL Script", "sql"},
    {"BSON", "bson"},     {"PDF", "pdf"},         {"DOCX", "docx"},     {"DOC", "doc"},
    {"XLSX", "xlsx"},     {"XLS", "xls"},         {"RTF", "rtf"},       {"EPUB", "epub"},
    {"SVG", "svg"},       {"SQLite", "sqlite"},   {"DB", "db"},         {"DBF", "dbf"},
    {"ACCDB", "accdb"},   {"MDB", "mdb"},         {"PARQUET", "parquet"}, {"XPS", "xps"},
    {"PCL", "pcl"},       {"OTT", "ott"},         {"AVRO", "avro"},     {"MSGPACK", "msgpack"},
    {"TOML", "toml"},     {"VCARD", "vcf"},       {"ICS", "ics"},       {"PROTOBUF", "pb"},
    {"LATEX", "tex"},     {"ODS", "ods"},         {"CBOR", "cbor"},
}};

}  // namespace

std::string file_extension_for(std::string_view label) {
  for (const auto& [name, extension] : EXTENSIONS)
    if (name == label) return std::string(extension);
  return "json";
}

}  // namespace parlevo
