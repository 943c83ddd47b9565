#include <fmt/format.h>

#include "engine/clock.hpp"
#include "engine/fields.hpp"
#include "engine/pieces.hpp"
#include "writers/export_constants.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// Build-time settings: the domain after "@" in every event's UID, and the organiser's address.
constexpr std::string_view ics_uid_domain = "parlevo.tollmarch.example";
constexpr std::string_view ics_organizer_address = "no-reply@tollmarch.example";

// Line feeds and commas would end the property value; the rest is written as it is.
void ics_escape_text(std::string& out, std::string_view text) {
  for (char c : text) {
    if (c == '\n') {
      out.append("\\n");
    } else {
      if (c == ',') out.push_back('\\');
      out.push_back(c);
    }
  }
}

// The record's own time when it has a readable one, else the time of writing.
ClockTime event_time(std::string_view time_text) {
  if (auto time = parse_rfc3339(time_text)) return *time;
  if (auto time = parse_naive_utc(time_text)) return *time;
  return clock_now();
}

std::int64_t milliseconds_since_epoch(ClockTime time) {
  return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

void append_event(std::string& out, const ChatRecord& record, std::size_t index, std::string_view stamp,
                  FieldScratch& scratch) {
  scratch.clear();
  ClockTime start = event_time(first_field(record, TIMESTAMP_KEYS, scratch));
  // RFC 5545 requires DTSTAMP in every event; it is the time of the export.
  fmt::format_to(std::back_inserter(out),
                 "\r\nBEGIN:VEVENT\r\nUID:tollmarch-chat-{}-{}@{}\r\nDTSTAMP:{}\r\nDTSTART:", index,
                 milliseconds_since_epoch(clock_now()), ics_uid_domain, stamp);
  append_utc_compact(out, start);
  out.append("\r\nDTEND:");
  append_utc_compact(out, start);
  std::string_view sender = sender_name(record, scratch);
  fmt::format_to(std::back_inserter(out), "\r\nSUMMARY:{} \u2014 Message\r\nDESCRIPTION:", sender);
  ics_escape_text(out, message_text(record, scratch));
  fmt::format_to(std::back_inserter(out), "\r\nORGANIZER;CN={}:mailto:{}\r\nSTATUS:CONFIRMED\r\nEND:VEVENT", sender,
                 ics_organizer_address);
}

}  // namespace

std::expected<void, std::string> write_ics(const RecordList& records, const WriterArgs&, Output& output) {
  TextSink& out = output.stream();
  fmt::format_to(std::back_inserter(out.text()),
                 "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Chat Engine//Conversion Engine v3.0.0//EN\r\n"
                 "X-WR-CALNAME:{}\r\nCALSCALE:GREGORIAN\r\nMETHOD:PUBLISH",
                 EXPORT_TITLE);
  std::string stamp = utc_compact(clock_now());
  auto formatted = append_records_in_pieces(records.size(), out, [&](std::string& piece, const PieceRange& range) {
    FieldScratch scratch;
    return range.each(piece, [&](std::size_t r) { append_event(piece, records[r], r, stamp, scratch); });
  });
  if (!formatted) return formatted;
  out.text().append("\r\nEND:VCALENDAR");
  return {};
}

}  // namespace parlevo
