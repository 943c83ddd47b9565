#include "convert/conversion.hpp"

#include <sys/stat.h>

#include <new>
#include <type_traits>

#include "convert/access_bridge.hpp"
#include "convert/audit.hpp"
#include "convert/formats.hpp"
#include "convert/input.hpp"
#include "engine/pipeline.hpp"

namespace parlevo {

namespace {

// `write` gives nothing, or an error that leaves the destination as it was.
std::expected<void, std::string> stream_text(const std::string& destPath, const WriteObserver& observer, auto&& write) {
  auto file = ReplacementFile::create(destPath);
  if (!file) return std::unexpected(std::move(file.error()));
  TextSink sink(file_destination(file->fd()), observer);
  if constexpr (std::is_void_v<decltype(write(sink))>) {
    write(sink);
  } else if (auto formatted = write(sink); !formatted) {
    return formatted;
  }
  if (auto written = sink.finish(); !written) return written;
  return file->commit();
}

// A file writer writes a temporary file, which takes the destination's place once complete.
std::expected<void, std::string> write_through_file(const FormatRow& row, const RecordList& records,
                                                    const std::string& icon, bool minify, const std::string& destPath) {
  auto file = ReplacementFile::create(destPath);
  if (!file) return std::unexpected(std::move(file.error()));
  if (auto written = row.file(records, {icon, minify, file->temporary_path()}); !written) return written;
  return file->commit();
}

bool uses_bridge(const std::string& format) {
  const FormatRow* row = find_format(format);
  return row && row->kind == WriterKind::Bridge;
}

std::optional<struct stat> file_status(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

bool same_file(const struct stat& a, const std::optional<struct stat>& b) {
  return b && a.st_dev == b->st_dev && a.st_ino == b->st_ino;
}

// Refuses, before any work, paths that would cut short, would replace the input, or are no
// regular files.
std::optional<std::string> refuse_paths(const std::optional<std::string>& filePath, const std::string& destPath,
                                        const ConvertOptions& options) {
  if (holds_nul(destPath) || (filePath && holds_nul(*filePath))) return std::string(NUL_PATH_TEXT);
  std::optional<struct stat> output = file_status(destPath);
  if (output)
    if (auto refused = refuse_replacing(destPath, output->st_mode)) return refused;
  std::optional<struct stat> input = filePath ? file_status(*filePath) : std::nullopt;
  if (!input) return std::nullopt;
  if (same_file(*input, output)) return "The output would replace the input file: " + destPath;
  std::string audit_path = destPath + std::string(AUDIT_FILE_SUFFIX);
  if (options.auditLogging.value_or(false) && same_file(*input, file_status(audit_path)))
    return "The audit log would replace the input file: " + audit_path;
  // The records point into the input's memory map: truncating it for the companion would pull
  // the records from under the writer, and then the input goes with the temporary file.
  std::string bridge_input = destPath + std::string(BRIDGE_INPUT_SUFFIX);
  if (uses_bridge(options.format) && same_file(*input, file_status(bridge_input)))
    return "The bridge's temporary file would replace the input file: " + bridge_input;
  return std::nullopt;
}

std::string result_text(std::size_t count, const std::string& format, const std::string& destPath) {
  return "Export complete: " + std::to_string(count) + " records \u2192 " + format + " (" + destPath + ")";
}

}  // namespace

std::expected<void, std::string> export_input_json(const JsonDocument& input, bool minify, const std::string& destPath,
                                                   const WriteObserver& observer) {
  return stream_text(destPath, observer, [&](TextSink& sink) { write_json(sink, input.root, input.keys(), !minify); });
}

std::expected<void, std::string> dispatch_writer(const std::string& format, const RecordList& records,
                                                 const std::string& icon, bool minify, const std::string& destPath,
                                                 const JsonDocument& input, const WriteObserver& observer) {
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
    case WriterKind::CheckedText:
      return stream_text(destPath, observer, [&](TextSink& sink) { return row->checked_text(records, args, sink); });
    case WriterKind::File: return write_through_file(*row, records, icon, minify, destPath);
    case WriterKind::Database: return row->file(records, args);
    case WriterKind::Bridge: return run_access_bridge(records, format, destPath);
  }
  return std::unexpected(format + " export is not available in this build");
}

namespace {

std::expected<std::string, std::string> convert(const std::optional<std::string>& filePath,
                                                const std::optional<JsonDocument>& data, const ConvertOptions& options,
                                                const std::string& destPath) {
  if (auto refused = refuse_paths(filePath, destPath, options)) return std::unexpected(std::move(*refused));
  std::string_view engine_label = uses_bridge(options.format) ? BRIDGE_ENGINE_LABEL : ENGINE_LABEL;
  ConversionDigests digests(options, filePath);
  auto input = load_input(filePath, data, digests.input_observer());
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
                                 {options, filePath, destPath, count, engine_label}, digests);
}

}  // namespace

std::expected<std::string, std::string> run_conversion(const std::optional<std::string>& filePath,
                                                       const std::optional<JsonDocument>& data,
                                                       const ConvertOptions& options, const std::string& destPath) {
  // Whatever ran out of memory unwinds to here; the temporary output goes with it.
  try {
    return convert(filePath, data, options, destPath);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(OUT_OF_MEMORY_TEXT));
  } catch (const std::exception& error) {  // a thread the system would not start, say
    return std::unexpected("Conversion failed: " + std::string(error.what()));
  }
}

}  // namespace parlevo
