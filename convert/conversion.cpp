#include "convert/conversion.hpp"

#include "convert/audit.hpp"
#include "convert/formats.hpp"
#include "convert/input.hpp"
#include "engine/pipeline.hpp"

namespace parlevo {

namespace {

std::expected<void, std::string> stream_text(const std::string& destPath, const WriteObserver& observer,
                                             auto&& write) {
  auto file = create_output_file(destPath);
  if (!file) return std::unexpected(std::move(file.error()));
  TextSink sink(file_destination(file->get()), observer);
  write(sink);
  auto written = sink.finish();
  auto closed = file->close();
  if (!written) return written;
  return closed;
}

std::string result_text(std::size_t count, const std::string& format, const std::string& destPath) {
  return "Export complete: " + std::to_string(count) + " records \u2192 " + format + " (" + destPath + ")";
}

}  // namespace

std::expected<void, std::string> export_input_json(const JsonDocument& input, bool minify,
                                                   const std::string& destPath, const WriteObserver& observer) {
  return stream_text(destPath, observer,
                     [&](TextSink& sink) { write_json(sink, input.root, input.keys(), !minify); });
}

std::expected<void, std::string> dispatch_writer(const std::string& format, const RecordList& records,
                                                 const std::string& icon, bool minify,
                                                 const std::string& destPath, const JsonDocument& input,
                                                 const WriteObserver& observer) {
  const FormatRow* row = find_format(format);
  if (!row) return export_input_json(input, minify, destPath, observer);
  WriterArgs args{icon, minify, destPath};
  switch (row->kind) {
    case WriterKind::Text:
      return stream_text(destPath, observer, [&](TextSink& sink) { row->text(records, args, sink); });
    case WriterKind::Bytes: {
      auto bytes = row->bytes(records, args);
      if (!bytes) return std::unexpected(std::move(bytes.error()));
      return write_file(destPath, *bytes);
    }
    case WriterKind::File: return row->file(records, args);
    case WriterKind::Unavailable: break;
  }
  return std::unexpected(format + " export is not available in this build");
}

std::expected<std::string, std::string> run_conversion(const std::optional<std::string>& filePath,
                                                       const std::optional<JsonDocument>& data,
                                                       const ConvertOptions& options,
                                                       const std::string& destPath) {
  // The input's digest is read from the file while the conversion loads it.
  ConversionDigests digests(options, filePath);
  auto input = load_input(filePath, data);
  if (!input) return std::unexpected(std::move(input.error()));
  // The JSON fallback writes the input itself; its records are only counted, and when no
  // option can remove one, counting needs no record built.
  std::size_t count;
  std::expected<void, std::string> written;
  if (!find_format(options.format) && !removes_records(options)) {
    count = count_records(*input);
    written = export_input_json(*input, options.minify, destPath, digests.output_observer());
  } else {
    RecordList records = apply_filters(extract_records(*input, added_keys_room(options)), options, filePath);
    count = records.size();
    written = dispatch_writer(options.format, records, options.icon, options.minify, destPath, *input,
                              digests.output_observer());
  }
  if (!written) return std::unexpected(std::move(written.error()));
  return append_digest_and_audit(result_text(count, options.format, destPath),
                                 {options, filePath, destPath, count, ENGINE_LABEL}, digests);
}

}  // namespace parlevo
