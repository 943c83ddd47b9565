#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// Reset, A4 (page size 26), then the primary font: proportional, 12 point, upright, medium
// weight, typeface 16602 (Arial).
constexpr std::string_view JOB_HEAD =
    "\x1B"
    "E"
    "\x1B&l26A"
    "\x1B(s1p12v0s0b16602T";
// A closing reset ends the job and ejects the last page.
constexpr std::string_view JOB_TAIL =
    "\x1B"
    "E";
// Own messages are pushed to the right by 40 spaces.
constexpr std::string_view SENT_PREFIX = "                                        [Sent] ";
constexpr std::string_view RECEIVED_PREFIX = "[Recv] ";

// Control characters (U+0000-U+001F, U+007F-U+009F) would be read by the printer as commands
// or line ends; each becomes one space so every value stays on its line.
void blank_control_chars(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out.push_back(' ');
    } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      out.push_back(' ');  // U+0080-U+009F
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
}

void append_record(std::string& out, const ChatRecord& record, FieldScratch& scratch) {
  scratch.clear();
  out.append(is_received(record) ? RECEIVED_PREFIX : SENT_PREFIX);
  blank_control_chars(out, sender_name(record, scratch));
  out.append(": (ID: ");
  blank_control_chars(out, sender_id(record, scratch));
  out.append(" | Status: ");
  blank_control_chars(out, sender_status(record, scratch));
  out.append(")\r\n  ");
  blank_control_chars(out, message_text(record, scratch));
  out.append("\r\n\r\n");
}

}  // namespace

std::expected<void, std::string> write_pcl(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  out.text().append(JOB_HEAD);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) { append_record(piece, records[r], scratch); });
  });
  if (!formatted) return formatted;
  out.text().append(JOB_TAIL);
  return {};
}

}  // namespace parlevo
