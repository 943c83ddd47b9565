#include "convert/formats.hpp"

#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr FormatRow text_row(std::string_view label, std::string_view extension, TextWriterFn write) {
  return {label, extension, true, WriterKind::Text, write};
}

constexpr FormatRow checked_text_row(std::string_view label, std::string_view extension, CheckedTextWriterFn write) {
  return {label, extension, true, WriterKind::CheckedText, nullptr, nullptr, nullptr, write};
}

constexpr FormatRow file_row(std::string_view label, std::string_view extension, FileWriterFn write) {
  return {label, extension, true, WriterKind::File, nullptr, nullptr, write};
}

constexpr FormatRow database_row(std::string_view label, std::string_view extension, FileWriterFn write) {
  return {label, extension, true, WriterKind::Database, nullptr, nullptr, write};
}

constexpr FormatRow bridge_row(std::string_view label, std::string_view extension) {
  return {label, extension, true, WriterKind::Bridge};
}

void csv(const RecordList& r, const WriterArgs&, TextSink& out) { write_csv(r, out); }
void txt(const RecordList& r, const WriterArgs&, TextSink& out) { write_txt(r, out); }
void markdown(const RecordList& r, const WriterArgs& a, TextSink& out) { write_markdown(r, a.icon, out); }
void xml(const RecordList& r, const WriterArgs&, TextSink& out) { write_xml(r, out); }
void sql_script(const RecordList& r, const WriterArgs&, TextSink& out) { write_sql_script(r, "chat_messages", out); }
void html(const RecordList& r, const WriterArgs& a, TextSink& out) { write_html(r, a.icon, out); }
void svg(const RecordList& r, const WriterArgs&, TextSink& out) { write_svg(r, out); }
void doc(const RecordList& r, const WriterArgs&, TextSink& out) { write_doc(r, out); }
void rtf(const RecordList& r, const WriterArgs&, TextSink& out) { write_rtf(r, out); }
void latex(const RecordList& r, const WriterArgs&, TextSink& out) { write_latex(r, out); }
void pcl(const RecordList& r, const WriterArgs&, TextSink& out) { write_pcl(r, out); }
void vcard(const RecordList& r, const WriterArgs&, TextSink& out) { write_vcard(r, out); }
void ics(const RecordList& r, const WriterArgs&, TextSink& out) { write_ics(r, out); }
std::expected<void, std::string> sqlite(const RecordList& r, const WriterArgs& a) {
  return write_sqlite(r, a.destPath);
}
void yaml(const RecordList& r, const WriterArgs&, TextSink& out) { write_yaml(r, out); }
std::expected<void, std::string> toml(const RecordList& r, const WriterArgs&, TextSink& out) {
  return write_toml(r, out);
}
std::expected<void, std::string> dbf(const RecordList& r, const WriterArgs&, TextSink& out) {
  return write_dbf(r, out);
}
std::expected<void, std::string> msgpack(const RecordList& r, const WriterArgs&, TextSink& out) {
  return write_msgpack(r, out);
}
void cbor(const RecordList& r, const WriterArgs&, TextSink& out) { write_cbor(r, out); }
void jsonl(const RecordList& r, const WriterArgs& a, TextSink& out) { write_jsonl(r, a.minify, out); }
std::expected<void, std::string> bson(const RecordList& r, const WriterArgs&, TextSink& out) {
  return write_bson(r, out);
}
std::expected<void, std::string> pdf(const RecordList& r, const WriterArgs& a, TextSink& out) {
  return write_pdf(r, a.icon, out);
}
std::expected<void, std::string> avro(const RecordList& r, const WriterArgs& a) { return write_avro(r, a.destPath); }
std::expected<void, std::string> parquet(const RecordList& r, const WriterArgs& a) {
  return write_parquet(r, a.destPath);
}
std::expected<void, std::string> docx(const RecordList& r, const WriterArgs& a) {
  return write_docx(r, a.icon, a.destPath);
}
std::expected<void, std::string> xlsx(const RecordList& r, const WriterArgs& a) { return write_xlsx(r, a.destPath); }
std::expected<void, std::string> protobuf(const RecordList& r, const WriterArgs&, TextSink& out) {
  return write_protobuf_container(r, out);
}

std::expected<void, std::string> ott(const RecordList& r, const WriterArgs& a) { return write_ott(r, a.destPath); }
std::expected<void, std::string> ods(const RecordList& r, const WriterArgs& a) { return write_ods(r, a.destPath); }
std::expected<void, std::string> epub(const RecordList& r, const WriterArgs& a) { return write_epub(r, a.destPath); }
std::expected<void, std::string> xps(const RecordList& r, const WriterArgs& a) { return write_xps(r, a.destPath); }

// PCL is a byte stream like the text outputs, so it is written through the same sink; so are
// BSON, the PROTOBUF container and PDF (Cairo hands its pages on as it makes them).
const FormatRow FORMATS[] = {
    text_row("CSV", "csv", csv),
    text_row("TXT", "txt", txt),
    text_row("HTML", "html", html),
    text_row("MARKDOWN", "md", markdown),
    text_row("XML", "xml", xml),
    text_row("YAML", "yaml", yaml),
    text_row("JSONL", "jsonl", jsonl),
    text_row("SQL Script", "sql", sql_script),
    checked_text_row("BSON", "bson", bson),
    checked_text_row("PDF", "pdf", pdf),
    file_row("DOCX", "docx", docx),
    text_row("DOC", "doc", doc),
    // "XLS" is the same workbook under the older extension.
    file_row("XLSX", "xlsx", xlsx),
    file_row("XLS", "xls", xlsx),
    text_row("RTF", "rtf", rtf),
    file_row("EPUB", "epub", epub),
    text_row("SVG", "svg", svg),
    database_row("SQLite", "sqlite", sqlite),
    database_row("DB", "db", sqlite),
    checked_text_row("DBF", "dbf", dbf),
    bridge_row("ACCDB", "accdb"),
    bridge_row("MDB", "mdb"),
    file_row("PARQUET", "parquet", parquet),
    file_row("XPS", "xps", xps),
    text_row("PCL", "pcl", pcl),
    file_row("OTT", "ott", ott),
    file_row("AVRO", "avro", avro),
    checked_text_row("MSGPACK", "msgpack", msgpack),
    checked_text_row("TOML", "toml", toml),
    text_row("VCARD", "vcf", vcard),
    text_row("ICS", "ics", ics),
    checked_text_row("PROTOBUF", "pb", protobuf),
    text_row("LATEX", "tex", latex),
    file_row("ODS", "ods", ods),
    text_row("CBOR", "cbor", cbor),
    // The vCard writer under its second label, which the interface does not offer.
    {"VCF", "", false, WriterKind::Text, vcard},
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
