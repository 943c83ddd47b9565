#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/writers.hpp"
#include "writers/xml_text.hpp"

namespace parlevo {

namespace {

// The element name of every key that occurs in the list, by key id.
std::vector<std::string> element_names(const RecordList& records) {
  std::vector<std::string> names(records.empty() ? 0 : records.keys().size());
  for (KeyId key : union_columns(records)) names[key] = xml_name(sanitize_identifier(records.keys().text(key)));
  return names;
}

void append_field(std::string& out, const Value& field, const std::string& name, const KeyTable& keys,
                  FieldScratch& scratch) {
  out.append("    <");
  out.append(name);
  out.push_back('>');
  append_xml_text(out, value_to_display(field, keys, scratch));
  out.append("</");
  out.append(name);
  out.append(">\n");
}

void append_record(std::string& out, const ChatRecord& record, std::size_t index, const std::vector<std::string>& names,
                   FieldScratch& scratch) {
  scratch.clear();
  fmt::format_to(std::back_inserter(out), "  <record index=\"{}\">\n", index);
  for (const Value& field : record.fields()) append_field(out, field, names[field.key()], record.keys(), scratch);
  out.append("  </record>\n");
}

}  // namespace

std::expected<void, std::string> write_xml(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  fmt::format_to(std::back_inserter(out.text()),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<chat_export generated=\"{}\" total_records=\"{}\">\n",
                 utc_now_rfc3339(), records.size());
  std::vector<std::string> names = element_names(records);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) { append_record(piece, records[r], r + 1, names, scratch); });
  });
  if (!formatted) return formatted;
  out.text().append("</chat_export>");
  return {};
}

}  // namespace parlevo
