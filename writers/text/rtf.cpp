#include <fmt/format.h>

#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "engine/unicode.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

constexpr std::string_view FONT_TABLE =
    "{\\rtf1\\ansi\\ansicpg1252\\deff0\\nouicompat{\\fonttbl{\\f0\\fmodern\\fcharset0 Courier New;}"
    "{\\f1\\fnil\\fcharset0 Calibri;}}\n";
constexpr std::string_view COLOUR_TABLE =
    "{\\colortbl ;\\red37\\green99\\blue235;\\red136\\green136\\blue136;\\red49\\green162\\blue76;}\n";

// RTF readers take \uN with N a signed 16-bit UTF-16 code unit, followed by one fallback
// character (\uc1) for readers without Unicode; "?" is that character.
void append_unicode_escape(std::string& out, char32_t c) {
  auto unit = [&](std::uint32_t u) { fmt::format_to(std::back_inserter(out), "\\u{}?", static_cast<std::int16_t>(u)); };
  if (c < 0x10000) {
    unit(c);
  } else {
    c -= 0x10000;
    unit(0xD800 + (c >> 10));
    unit(0xDC00 + (c & 0x3FF));
  }
}

// Drops backslashes and braces, so no value can open a group or a control word; characters
// outside ASCII become Unicode escapes.
void strip_rtf_specials(std::string& out, std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char byte = text[pos];
    if (static_cast<unsigned char>(byte) < 0x80) {
      if (byte != '\\' && byte != '{' && byte != '}') out.push_back(byte);
      ++pos;
    } else {
      append_unicode_escape(out, next_code_point(text, pos));
    }
  }
}

// The dot's colour follows the status as written, that is after stripping.
bool is_online_after_stripping(std::string_view status, std::string& stripped) {
  stripped.clear();
  for (char byte : status)
    if (byte != '\\' && byte != '{' && byte != '}') stripped.push_back(byte);
  return is_online_status(stripped);
}

void append_record(std::string& out, const ChatRecord& record, FieldScratch& scratch, std::string& status) {
  scratch.clear();
  std::string_view align = is_received(record) ? "\\ql " : "\\qr ";
  out.append(align);
  out.append("\\b\\cf1 ");
  strip_rtf_specials(out, sender_name(record, scratch));
  out.append("\\cf0\\b0  \\f0\\fs18 ID: ");
  strip_rtf_specials(out, sender_id(record, scratch));
  out.append(is_online_after_stripping(sender_status(record, scratch), status) ? "\\f1\\fs22  \\cf3 "
                                                                               : "\\f1\\fs22  \\cf2 ");
  out.append("\\u9679?\\cf2  [");
  strip_rtf_specials(out, first_field(record, TIMESTAMP_KEYS, scratch));
  out.append("]\\cf0\\par\n");
  out.append(align);
  out.append("\\sa120\\fs24 ");
  strip_rtf_specials(out, message_text(record, scratch));
  out.append("\\par\\par\n");
}

}  // namespace

std::expected<void, std::string> write_rtf(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  std::string& head = out.text();
  head.append(FONT_TABLE);
  head.append(COLOUR_TABLE);
  fmt::format_to(std::back_inserter(head), "{{\\*\\generator {} \u2014 Native Engine;}}\\viewkind4\\uc1\n",
                 ENGINE_NAME);
  fmt::format_to(std::back_inserter(head), "\\pard\\sa200\\sl276\\slmult1\\f1\\fs32\\b {}\\b0\\fs22\\par\n\\par\n",
                 EXPORT_TITLE);
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    std::string status;
    return range.each(piece, [&](std::size_t r) { append_record(piece, records[r], scratch, status); });
  });
  if (!formatted) return formatted;
  out.text().push_back('}');
  return {};
}

}  // namespace parlevo
