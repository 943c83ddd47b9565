#pragma once
// How a ChatRecord is read: every writer, filter and pass goes through these helpers.
// All are pure and cannot fail.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keys.hpp"
#include "engine/records.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

// Every key of the list once, in the order first met.
std::vector<KeyId> union_columns(const RecordList& records);
// A value as display text: texts unquoted, numbers and containers as compact JSON, null empty.
std::string value_to_display(const Value& value, const KeyTable& keys);
void append_display(std::string& out, const Value& value, const KeyTable& keys);
// The first non-empty display text among the keys, or the empty text.
std::string first_field(const ChatRecord& record, std::span<const KeyId> keys);
template <std::size_t N>
std::string first_field(const ChatRecord& record, const KeyList<N>& keys) {
  return first_field(record, std::span<const KeyId>(keys.ids));
}
std::string sender_name(const ChatRecord& record);    // "Unknown" when none
std::string sender_id(const ChatRecord& record);      // "N/A" when none
std::string sender_status(const ChatRecord& record);  // lower-cased, "offline" when none
bool is_received(const ChatRecord& record);           // true for another party's message
std::string message_text(const ChatRecord& record);   // "[No conversation content found]" when none

// The same values as views into the record or into `scratch` (valid until either changes),
// for writers that must not allocate per record.
std::string_view value_to_display(const Value& value, const KeyTable& keys, std::string& scratch);
std::string_view first_field(const ChatRecord& record, std::span<const KeyId> keys, std::string& scratch);
template <std::size_t N>
std::string_view first_field(const ChatRecord& record, const KeyList<N>& keys, std::string& scratch) {
  return first_field(record, std::span<const KeyId>(keys.ids), scratch);
}
std::string_view sender_name(const ChatRecord& record, std::string& scratch);
std::string_view sender_id(const ChatRecord& record, std::string& scratch);
std::string_view sender_status(const ChatRecord& record, std::string& scratch);
std::string_view message_text(const ChatRecord& record, std::string& scratch);

// The record as a compact JSON object, its keys in the record's order.
void append_record_json(std::string& out, const ChatRecord& record);

std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);
std::string csv_quote(std::string_view text);
void append_csv_cell(std::string& out, std::string_view text);
// The text between two `quote` characters, each inner one doubled (CSV cells, SQL literals).
void append_quoted(std::string& out, std::string_view text, char quote);
// Letters and digits (Unicode) stay; every other character becomes "_".
std::string sanitize_identifier(std::string_view text);
// Words packed into lines of at most `width` bytes; never an empty list.
std::vector<std::string> wrap_text(std::string_view text, std::size_t width);
// wrap_text's lines handed to `emit(std::string_view)` one by one, built in `line`, so that a
// writer can reuse one buffer for every record.
template <class Emit>
void for_each_wrapped_line(std::string_view text, std::size_t width, std::string& line, Emit&& emit) {
  bool emitted = false;
  auto finish_line = [&] {
    emit(std::string_view(line));
    emitted = true;
    line.clear();
  };
  auto add_word = [&](std::string_view word) {
    if (!line.empty() && line.size() + 1 + word.size() > width) finish_line();
    if (!line.empty()) line += ' ';
    line += word;
  };
  line.clear();
  std::size_t word_start = std::string_view::npos;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t at = pos;
    bool end_of_segment = pos == text.size() || text[pos] == '\n';
    bool space = true;
    if (end_of_segment) {
      ++pos;
    } else if (auto byte = static_cast<unsigned char>(text[pos]); byte < 0x80) {
      space = byte == ' ' || (byte >= 0x09 && byte <= 0x0D);  // ASCII needs no decoding
      ++pos;
    } else {
      space = is_white_space(next_code_point(text, pos));
    }
    if (space && word_start != std::string_view::npos) {
      add_word(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
    if (end_of_segment && !line.empty()) finish_line();
  }
  if (!emitted) emit(std::string_view());
}

inline constexpr std::string_view NO_CONTENT_TEXT = "[No conversation content found]";

}  // namespace parlevo
