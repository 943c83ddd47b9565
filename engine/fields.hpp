#pragma once
// How a ChatRecord is read: every writer, filter and pass goes through these helpers.
// All are pure and cannot fail.
#include <array>
#include <bit>
#include <cstdint>
#include <memory>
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

// Room for the texts that the view-giving helpers below build (numbers, containers, lower-cased
// statuses). Each text gets a buffer of its own, so a view stays valid until clear(), however
// many fields are read after it: a writer reads a record's fields, writes them, then clears.
class FieldScratch {
 public:
  // A cleared buffer whose text stays in place until clear().
  std::string& next() {
    if (used_ == buffers_.size()) buffers_.push_back(std::make_unique<std::string>());
    std::string& buffer = *buffers_[used_++];
    buffer.clear();
    return buffer;
  }
  // Ends every view given so far; the buffers keep their memory for the next record.
  void clear() { used_ = 0; }

 private:
  // Each text on the heap, so it stays in place when the list grows; nothing is allocated
  // until a text is built.
  std::vector<std::unique_ptr<std::string>> buffers_;
  std::size_t used_ = 0;
};

// The same values as views into the record or into `scratch` (valid until scratch.clear()),
// for writers that must not allocate per record.
std::string_view value_to_display(const Value& value, const KeyTable& keys, FieldScratch& scratch);
std::string_view first_field(const ChatRecord& record, std::span<const KeyId> keys, FieldScratch& scratch);
template <std::size_t N>
std::string_view first_field(const ChatRecord& record, const KeyList<N>& keys, FieldScratch& scratch) {
  return first_field(record, std::span<const KeyId>(keys.ids), scratch);
}
std::string_view sender_name(const ChatRecord& record, FieldScratch& scratch);
std::string_view sender_id(const ChatRecord& record, FieldScratch& scratch);
std::string_view sender_status(const ChatRecord& record, FieldScratch& scratch);
std::string_view message_text(const ChatRecord& record, FieldScratch& scratch);

// The record as a compact JSON object, its keys in the record's order.
void append_record_json(std::string& out, const ChatRecord& record);

std::string xml_escape(std::string_view text);
void append_xml_escaped(std::string& out, std::string_view text);
std::string csv_quote(std::string_view text);
void append_csv_cell(std::string& out, std::string_view text);
// The text between two `quote` characters, each inner one doubled (CSV cells, SQL literals).
void append_quoted(std::string& out, std::string_view text, char quote);
// The text between double quotes with quotes, backslashes and control characters escaped, as
// error texts and the audit log show a text.
std::string quoted_literal(std::string_view text);
// True when "deleted", "is_deleted" or "status" holds true, or a text "deleted" or "true" in any case.
bool is_deleted_record(const ChatRecord& record);
// Letters and digits (Unicode) stay; every other character becomes "_".
std::string sanitize_identifier(std::string_view text);
inline constexpr std::string_view NO_CONTENT_TEXT = "[No conversation content found]";

}  // namespace parlevo
