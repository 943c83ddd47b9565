#pragma once
// Every output writer. Text writers append to a TextSink (the engine binds it to the output
// file); the string-returning forms collect the whole output.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// ---- text writers
void write_csv(const RecordList& records, TextSink& out);
std::string write_csv(const RecordList& records);
// Plain-text report: head with time and count, three lines per record, closing line.
void write_txt(const RecordList& records, TextSink& out);
std::string write_txt(const RecordList& records);
// Markdown: title (with the icon when it is an image data URL), one section per record.
void write_markdown(const RecordList& records, std::string_view icon, TextSink& out);
std::string write_markdown(const RecordList& records, std::string_view icon);
// XML: one `record` element per record, one child element per key of the record.
void write_xml(const RecordList& records, TextSink& out);
std::string write_xml(const RecordList& records);
// SQLite script that re-creates `table` and inserts one row per record.
void write_sql_script(const RecordList& records, std::string_view table, TextSink& out);
std::string write_sql_script(const RecordList& records, std::string_view table);
// Self-contained HTML page of message cards grouped by sender.
void write_html(const RecordList& records, std::string_view icon, TextSink& out);
std::string write_html(const RecordList& records, std::string_view icon);
// SVG image: one chat bubble per record, own messages on the right.
void write_svg(const RecordList& records, TextSink& out);
std::string write_svg(const RecordList& records);
// Word 2003 XML document: a bold header paragraph and a text paragraph per record.
void write_doc(const RecordList& records, TextSink& out);
std::string write_doc(const RecordList& records);
// RTF document: two paragraphs per record, own messages aligned right.
void write_rtf(const RecordList& records, TextSink& out);
std::string write_rtf(const RecordList& records);
// LaTeX article source: a summary and the chat as a long three-column table.
void write_latex(const RecordList& records, TextSink& out);
std::string write_latex(const RecordList& records);
// PCL 5 printer job (bytes): the chat as plain lines, own messages pushed to the right.
void write_pcl(const RecordList& records, TextSink& out);
std::string write_pcl(const RecordList& records);
// vCard 3.0 address book: one contact per distinct sender.
void write_vcard(const RecordList& records, TextSink& out);
std::string write_vcard(const RecordList& records);
// iCalendar object: one zero-length event per record at the record's time.
void write_ics(const RecordList& records, TextSink& out);
std::string write_ics(const RecordList& records);

// ---- data writers
// JSON Lines: each record as compact JSON, one a line, no line feed after the last. The lines
// are compact whether `minify` is set or not.
void write_jsonl(const RecordList& records, bool minify, TextSink& out);
std::string write_jsonl(const RecordList& records, bool minify);
// The record container (bytes): PROTOBUF_MAGIC, the record count, then each record's compact JSON
// behind its length in bytes; counts and lengths are little-endian 32-bit fields. A count or a
// length above `field_max` is refused with an error text (tests pass less than the format's own
// limit); the output so far must then be discarded.
inline constexpr std::string_view PROTOBUF_MAGIC{"TOLLMARCH_PB\x01", 13};
inline constexpr std::uint64_t CONTAINER_FIELD_MAX = UINT32_MAX;
[[nodiscard]] std::expected<void, std::string> write_protobuf_container(const RecordList& records, TextSink& out,
                                                                      std::uint64_t field_max = CONTAINER_FIELD_MAX);
[[nodiscard]] std::expected<std::string, std::string> write_protobuf_container(const RecordList& records);
// BSON (bytes): one document {"records": [one document per record]}. Refuses, before writing
// anything, a key holding NUL and a document larger than `max_size` (tests pass less than the
// format's own limit).
inline constexpr std::uint64_t BSON_MAX_DOCUMENT_SIZE = INT32_MAX;
[[nodiscard]] std::expected<void, std::string> write_bson(const RecordList& records, TextSink& out,
                                                        std::uint64_t max_size = BSON_MAX_DOCUMENT_SIZE);
[[nodiscard]] std::expected<std::string, std::string> write_bson(const RecordList& records);
// One record as a BSON document: texts, booleans, nulls, int64 integers, doubles (other numbers),
// and arrays and objects as their compact JSON text.
[[nodiscard]] std::expected<std::string, std::string> record_to_bson(const ChatRecord& record);

// ---- helpers of the writers above that other writers share
// True when "deleted", "is_deleted" or "status" holds true, or a text "deleted" or "true" in any case.
bool is_deleted_record(const ChatRecord& record);

// Runs a streaming writer into memory and gives its whole output.
std::string collect_text(auto&& write) {
  TextSink sink;
  write(sink);
  return std::move(sink.text());
}
// The same for a writer that may refuse the records.
std::expected<std::string, std::string> collect_checked_text(auto&& write) {
  TextSink sink;
  if (auto written = write(sink); !written) return std::unexpected(std::move(written.error()));
  return std::move(sink.text());
}

}  // namespace parlevo
