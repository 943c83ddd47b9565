// libFuzzer target over the load path: the strict JSON reader, the writer's round trip,
// record discovery, the options pipeline with options chosen from the input, and every writer
// of the format table.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "convert/formats.hpp"
#include "engine/fields.hpp"
#include "engine/json.hpp"
#include "engine/options.hpp"
#include "engine/pipeline.hpp"
#include "engine/records.hpp"

namespace {

// Characters XML 1.0 forbids: controls other than tab, line feed and carriage return, U+FFFE, U+FFFF.
bool holds_xml_forbidden_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
    if (c == 0xEF && (text.substr(i, 3) == "\xEF\xBF\xBE" || text.substr(i, 3) == "\xEF\xBF\xBF")) return true;
  }
  return false;
}

// Options picked from the input's hash, so the JSON text itself stays what the fuzzer made.
parlevo::ConvertOptions options_for(std::string_view text) {
  static constexpr const char* FILTERS[] = {"All Data",     "Messages Only",   "Media Only",
                                            "Last 30 Days", "Custom Range...", "other"};
  std::size_t choice = std::hash<std::string_view>{}(text);
  parlevo::ConvertOptions options;
  options.PIIMasking = choice & 1;
  options.deduplicate = choice & 2;
  options.utcNormalized = choice & 4;
  options.filter = FILTERS[(choice >> 3) % std::size(FILTERS)];
  options.startDate = "2020-01-01";
  options.endDate = "2030-12-31";
  return options;
}

bool is_xml_label(std::string_view label) { return label == "XML" || label == "SVG" || label == "DOC"; }

// DBF writes 100 bytes for every cell: from a few kilobytes of distinct keys and empty objects it
// would build gigabytes in memory, past the fuzzer's memory limit.
bool too_large_for_dbf(const parlevo::RecordList& records) {
  return records.size() * parlevo::union_columns(records).size() > 100000;
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "fuzz_load: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parlevo;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto doc = parse_json_document(text);

  // The zero-copy reader must decide exactly as the copying one.
  {
    DocumentStorage storage;
    auto direct = parse_json(text, storage);
    if (direct.has_value() != doc.has_value()) fail("parse_json and parse_json_document disagree", text);
    if (!doc && direct.error() != doc.error()) fail("different error texts", direct.error());
    if (doc && to_json(*direct, storage.keys) != to_json(doc->root, doc->keys()))
      fail("parse_json and parse_json_document give different values", text);
  }

  if (!doc) {
    if (doc.error().empty()) fail("refused without an error text", text);
    return 0;
  }

  // What the writer emits must read back to the same text, compact and pretty.
  const std::string compact = to_json(doc->root, doc->keys());
  for (bool pretty : {false, true}) {
    std::string written = pretty ? to_json(doc->root, doc->keys(), true) : compact;
    auto again = parse_json_document(written);
    if (!again) fail("writer output does not parse", again.error());
    std::string rewritten = to_json(again->root, again->keys());
    if (rewritten != compact) fail("round trip changed the text", rewritten);
  }
  TextSink sink;
  if (!write_json(sink, doc->root, doc->keys(), true)) fail("write_json failed", text);
  if (sink.text() != to_json(doc->root, doc->keys(), true)) fail("write_json differs from to_json", text);

  ConvertOptions options = options_for(text);
  RecordList records = apply_filters(extract_records(*doc, added_keys_room(options)), options, std::nullopt);
  const std::string icon = "data:image/png;base64,AA==";
  for (const FormatRow& row : format_table()) {
    if (row.kind != WriterKind::Stream) continue;
    if (row.label == "DBF" && too_large_for_dbf(records)) continue;
    TextSink out;
    Output output(out);
    (void)row.write(records, WriterArgs{row.label, icon}, output);
    if (row.label == "CSV" && !records.empty() && out.text().empty()) fail("no CSV for a non-empty record list", text);
    if (is_xml_label(row.label) && holds_xml_forbidden_character(out.text()))
      fail("XML-based output holds a character XML forbids", out.text());
  }
  return 0;
}
