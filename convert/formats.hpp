#pragma once
// The format labels: for each, its file extension, whether the interface offers it, and the
// writer that serves it.
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "engine/records.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// What a writer gets besides the records.
struct WriterArgs {
  const std::string& icon;
  bool minify;
  const std::string& destPath;
};

// A text writer streams into a sink bound to the output; a bytes writer gives the whole output;
// a file writer writes the destination itself.
using TextWriterFn = void (*)(const RecordList&, const WriterArgs&, TextSink&);
using BytesWriterFn = std::expected<std::string, std::string> (*)(const RecordList&, const WriterArgs&);
using FileWriterFn = std::expected<void, std::string> (*)(const RecordList&, const WriterArgs&);
// A text writer that may refuse the records; nothing is written then.
using CheckedTextWriterFn = std::expected<void, std::string> (*)(const RecordList&, const WriterArgs&, TextSink&);

// File: the writer writes a temporary file that replaces the destination on success.
// Database: the writer opens the destination itself, in place (a database keeps its other
// tables, and its own transaction protects it).
// Bridge: the companion beside the executable writes the destination.
enum class WriterKind { Text, Bytes, File, Database, CheckedText, Bridge };

struct FormatRow {
  std::string_view label;      // matched exactly
  std::string_view extension;  // lower case, no dot; empty for a label not offered
  bool offered;                // listed by the interface
  WriterKind kind;
  TextWriterFn text = nullptr;
  BytesWriterFn bytes = nullptr;
  FileWriterFn file = nullptr;
  CheckedTextWriterFn checked_text = nullptr;
};

// Every label with a writer of its own: the 35 offered ones, then "VCF".
std::span<const FormatRow> format_table();
// The row of a label, or null for a text that selects the JSON fallback.
const FormatRow* find_format(std::string_view label);
// The extension of one of the offered labels; "json" for any other text.
std::string file_extension_for(std::string_view label);

}  // namespace parlevo
