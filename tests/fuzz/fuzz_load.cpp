// libFuzzer target over the load path: the strict JSON reader, the writer's round trip,
// record discovery with the default options pipeline, and the text and markup writers.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/json.hpp"
#include "engine/options.hpp"
#include "engine/pipeline.hpp"
#include "engine/records.hpp"
#include "writers/writers.hpp"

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
  write_json(sink, doc->root, doc->keys(), true);
  if (sink.text() != to_json(doc->root, doc->keys(), true)) fail("write_json differs from to_json", text);

  RecordList records = apply_filters(extract_records(*doc), ConvertOptions{}, std::nullopt);
  std::string csv = write_csv(records);
  if (!records.empty() && csv.empty()) fail("no CSV for a non-empty record list", text);
  std::string xml = write_xml(records);
  if (holds_xml_forbidden_character(xml)) fail("XML output holds a character XML forbids", xml);
  write_txt(records);
  write_markdown(records, "data:image/png;base64,AA==");
  write_sql_script(records, "chat_messages");
  write_html(records, "data:image/png;base64,AA==");
  for (const std::string& xml_based : {write_svg(records), write_doc(records)})
    if (holds_xml_forbidden_character(xml_based)) fail("SVG or Word XML output holds a character XML forbids", xml_based);
  write_rtf(records);
  write_latex(records);
  write_pcl(records);
  write_vcard(records);
  write_ics(records);
  return 0;
}
