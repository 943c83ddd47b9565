#include "convert/formats.hpp"

#include "convert/access_bridge.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr FormatRow stream(std::string_view label, std::string_view extension, WriterFn write) {
  return {label, extension, true, WriterKind::Stream, write};
}

constexpr FormatRow package(std::string_view label, std::string_view extension, WriterFn write) {
  return {label, extension, true, WriterKind::Package, write};
}

constexpr FormatRow database(std::string_view label, std::string_view extension, WriterFn write) {
  return {label, extension, true, WriterKind::Database, write};
}

constexpr FormatRow bridge(std::string_view label, std::string_view extension) {
  return {label, extension, true, WriterKind::Bridge, run_access_bridge};
}

const FormatRow FORMATS[] = {
    stream("CSV", "csv", write_csv),
    stream("TXT", "txt", write_txt),
    stream("HTML", "html", write_html),
    stream("MARKDOWN", "md", write_markdown),
    stream("XML", "xml", write_xml),
    stream("YAML", "yaml", write_yaml),
    stream("JSONL", "jsonl", write_jsonl),
    stream("SQL Script", "sql", write_sql_script),
    stream("BSON", "bson", write_bson),
    stream("PDF", "pdf", write_pdf),
    package("DOCX", "docx", write_docx),
    stream("DOC", "doc", write_doc),
    // "XLS" is the same workbook under the older extension.
    package("XLSX", "xlsx", write_xlsx),
    package("XLS", "xls", write_xlsx),
    stream("RTF", "rtf", write_rtf),
    package("EPUB", "epub", write_epub),
    stream("SVG", "svg", write_svg),
    database("SQLite", "sqlite", write_sqlite),
    database("DB", "db", write_sqlite),
    stream("DBF", "dbf", write_dbf),
    bridge("ACCDB", "accdb"),
    bridge("MDB", "mdb"),
    stream("PARQUET", "parquet", write_parquet),
    package("XPS", "xps", write_xps),
    stream("PCL", "pcl", write_pcl),
    package("OTT", "ott", write_ott),
    stream("AVRO", "avro", write_avro),
    stream("MSGPACK", "msgpack", write_msgpack),
    stream("TOML", "toml", write_toml),
    stream("VCARD", "vcf", write_vcard),
    stream("ICS", "ics", write_ics),
    stream("PROTOBUF", "pb", write_protobuf_container),
    stream("LATEX", "tex", write_latex),
    package("ODS", "ods", write_ods),
    stream("CBOR", "cbor", write_cbor),
    // The vCard writer under its second label, which the interface does not offer.
    {"VCF", "", false, WriterKind::Stream, write_vcard},
};

}  // namespace

std::span<const FormatRow> format_table() { return FORMATS; }

const FormatRow* find_format(std::string_view label) {
  for (const FormatRow& row : FORMATS)
    if (row.label == label) return &row;
  return nullptr;
}

std::string file_extension_for(std::string_view label) {
  const FormatRow* row = find_format(label);
  return std::string(row && row->offered ? row->extension : "json");
}

}  // namespace parlevo
