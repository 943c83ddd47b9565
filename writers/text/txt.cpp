#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "engine/unicode.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::size_t RULE_WIDTH = 59;

void append_rule(std::string& out, std::string_view box_character) {
  for (std::size_t i = 0; i < RULE_WIDTH; ++i) out.append(box_character);
  out.push_back('\n');
}

void append_head(std::string& out, std::size_t count) {
  append_rule(out, "\u2550");
  fmt::format_to(std::back_inserter(out), "  {} \u2014 TEXT EXPORT\n  Generated: {}\n  Total Records: {}\n",
                 to_upper(ENGINE_NAME), utc_now_rfc3339(), count);
  append_rule(out, "\u2550");
  out.push_back('\n');
}

// "message" and "text" are the ordinary kinds; any other type is shown as a tag.
bool is_tagged_type(std::string_view type) { return !type.empty() && type != "message" && type != "text"; }

void append_record(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  out.push_back('[');
  out.append(first_field(record, TIMESTAMP_KEYS, scratch));
  out.append("] ");
  out.append(sender_name(record, scratch));
  out.append(":\n  ");
  if (std::string_view type = first_field(record, TYPE_KEYS, scratch); is_tagged_type(type)) {
    out.push_back('[');
    out.append(to_upper(type));
    out.append("] ");
  }
  out.append(message_text(record, scratch));
  out.append("\n\n");
}

}  // namespace

std::expected<void, std::string> write_txt(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  append_head(out.text(), records.size());
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) { append_record(piece, records[r], scratch); });
  });
  if (!formatted) return formatted;
  std::string& tail = out.text();
  append_rule(tail, "\u2500");
  fmt::format_to(std::back_inserter(tail), "  End of export. {} records processed.", records.size());
  return {};
}

}  // namespace parlevo
