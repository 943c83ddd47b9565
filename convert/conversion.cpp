#include "convert/conversion.hpp"

#include <sys/stat.h>

#include "convert/access_bridge.hpp"
#include "convert/audit.hpp"
#include "convert/formats.hpp"
#include "convert/input.hpp"
#include "engine/pipeline.hpp"
#include "engine/workers.hpp"

namespace parlevo {

namespace {

// Opens the output the way `kind` needs it, lets `write(Output&)` fill it and puts it in the
// destination's place; an error leaves the destination as it was.
std::expected<void, std::string> write_output(WriterKind kind, const std::string& destPath,
                                              const ObserverSource& observe, auto&& write) {
  auto output = Output::open(kind, destPath, observe);
  if (!output) return std::unexpected(std::move(output.error()));
  if (auto written = write(*output); !written) return written;
  return output->commit();
}

std::expected<void, std::string> write_records(const FormatRow& row, const RecordList& records, const std::string& icon,
                                               const std::string& destPath, const ObserverSource& observe) {
  const WriterArgs args{row.label, icon};
  return write_output(row.kind, destPath, observe, [&](Output& out) { return row.write(records, args, out); });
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
                                        const ConvertOptions& options, const FormatRow* row) {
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
  if (row && row->kind == WriterKind::Bridge && same_file(*input, file_status(bridge_input)))
    return "The bridge's temporary file would replace the input file: " + bridge_input;
  // SQLite takes these names beside the database, a symlink's target, for itself, and deletes them.
  if (row && row->kind == WriterKind::Database)
    for (const std::string& database : {destPath, resolved_path(destPath)})
      for (std::string_view suffix : {"-journal", "-wal", "-shm"})
        if (std::string own = database + std::string(suffix); same_file(*input, file_status(own)))
          return "The database's own file would replace the input file: " + own;
  return std::nullopt;
}

std::string result_text(std::size_t count, const std::string& format, const std::string& destPath) {
  return "Export complete: " + std::to_string(count) + " records \u2192 " + format + " (" + destPath + ")";
}

// The output is in place by now: memory running out here costs the digest line and the audit
// log, never the answer.
std::string with_digest_and_audit(std::string done, const ConversionFacts& facts, ConversionDigests& digests) {
  try {
    return append_digest_and_audit(std::string(done), facts, digests);
  } catch (...) {
    return done;
  }
}

}  // namespace

std::expected<void, std::string> export_input_json(const JsonDocument& input, bool minify, const std::string& destPath,
                                                   const ObserverSource& observe) {
  return write_output(WriterKind::Stream, destPath, observe,
                      [&](Output& out) { return write_json(out.stream(), input.root, input.keys(), !minify); });
}

namespace {

RecordList refined_records(const JsonDocument& input, const ConvertOptions& options,
                           const std::optional<std::string>& filePath) {
  return apply_filters(extract_records(input, added_keys_room(options)), options, filePath);
}

// What a writer's run gives the answer: the count of records it names, and the answer itself, made
// before the output is in place (memory running out after that must not answer a failure for a
// file that was written).
struct Written {
  std::size_t count;
  std::string done;
};

Written answer_for(std::size_t count, const ConvertOptions& options, const std::string& destPath) {
  return {count, result_text(count, options.format, destPath)};
}

// Runs the writer of the label's row, or, for a text outside the table (no row), writes the input
// back as JSON.
std::expected<Written, std::string> dispatch_writer(const FormatRow* row, const JsonDocument& input,
                                                    const ConvertOptions& options,
                                                    const std::optional<std::string>& filePath,
                                                    const std::string& destPath, const ObserverSource& observe) {
  if (row) {
    RecordList records = refined_records(input, options, filePath);
    Written answer = answer_for(records.size(), options, destPath);
    if (auto written = write_records(*row, records, options.icon, destPath, observe); !written)
      return std::unexpected(std::move(written.error()));
    return answer;
  }
  // The JSON fallback writes the input itself; its records are only counted, and when no
  // option can remove one, counting needs no record built.
  std::size_t count =
      removes_records(options) ? refined_records(input, options, filePath).size() : count_records(input);
  Written answer = answer_for(count, options, destPath);
  if (auto written = export_input_json(input, options.minify, destPath, observe); !written)
    return std::unexpected(std::move(written.error()));
  return answer;
}

std::expected<std::string, std::string> convert(const std::optional<std::string>& filePath,
                                                const std::optional<JsonDocument>& data, const ConvertOptions& options,
                                                const std::string& destPath) {
  const FormatRow* row = find_format(options.format);
  if (auto refused = refuse_paths(filePath, destPath, options, row)) return std::unexpected(std::move(*refused));
  std::string_view engine_label = row && row->kind == WriterKind::Bridge ? BRIDGE_ENGINE_LABEL : ENGINE_LABEL;
  ConversionDigests digests(options, filePath);
  auto input = load_input(filePath, data, digests.input_observer());
  if (!input) return std::unexpected(std::move(input.error()));
  auto written = dispatch_writer(row, *input, options, filePath, destPath, digests.output_observers());
  if (!written) return std::unexpected(std::move(written.error()));
  return with_digest_and_audit(std::move(written->done), {options, filePath, destPath, written->count, engine_label},
                               digests);
}

}  // namespace

std::expected<std::string, std::string> run_conversion(const std::optional<std::string>& filePath,
                                                       const std::optional<JsonDocument>& data,
                                                       const ConvertOptions& options, const std::string& destPath) {
  // Whatever ran out of memory unwinds to here; the temporary output goes with it.
  try {
    start_workers();
    return convert(filePath, data, options, destPath);
  } catch (...) {  // memory running out, a thread the system would not start
    return std::unexpected(current_failure_text());
  }
}

}  // namespace parlevo
