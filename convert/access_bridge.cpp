#include "convert/access_bridge.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>
#include <utility>

#include "engine/fields.hpp"
#include "engine/files.hpp"
#include "engine/pieces.hpp"
#include "engine/sink.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

namespace {

constexpr std::string_view ERROR_MARKER = "ERROR:";
constexpr std::string_view NO_DETAIL_TEXT = "Bridge process exited with an error";
constexpr std::string_view BRIDGE_PATH_UNKNOWN_TEXT = "Could not determine bridge path";

// Removes a file on every way out of a scope, unless removed before; a failure to remove is
// ignored, as nothing could be done about it.
class FileRemoval {
 public:
  explicit FileRemoval(std::string path) : path_(std::move(path)) {}
  FileRemoval(const FileRemoval&) = delete;
  FileRemoval& operator=(const FileRemoval&) = delete;
  ~FileRemoval() { remove(); }
  void remove() {
    if (!path_.empty()) ::unlink(path_.c_str());
    path_.clear();
  }

 private:
  std::string path_;
};

// Opens the companion's input for writing, created or truncated. Anything but a regular file
// there is refused: opening a pipe would wait for a reader that never comes.
std::expected<FileDescriptor, std::string> create_bridge_input(const std::string& path) {
  struct stat existing {};
  if (::stat(path.c_str(), &existing) == 0)
    if (auto refused = refuse_replacing(path, existing.st_mode)) return std::unexpected(std::move(*refused));
  return create_output_file(path);
}

// The records as one compact JSON array, streamed to the file.
std::expected<void, std::string> write_records_json(const RecordList& records, FileDescriptor& file) {
  TextSink sink(file_destination(file.get()));
  sink.text() += '[';
  auto formatted = append_records_in_pieces(records.size(), sink, [&](std::string& piece, const PieceRange& range) {
    return range.each(piece, [&](std::size_t r) {
      if (r > 0) piece.push_back(',');
      append_record_json(piece, records[r]);
    });
  });
  if (!formatted) return formatted;
  sink.text() += ']';
  if (auto written = sink.finish(); !written) return written;
  return file.close();
}

struct CompanionRun {
  bool succeeded = false;  // ended normally with exit code 0
  std::string out, err;
};

std::string take_message(GError* error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

// The system's own text for an exec() that failed; GLib's message for anything else.
std::string start_error_text(GError* error) {
  static constexpr std::pair<GSpawnError, int> EXEC_ERRORS[] = {
      {G_SPAWN_ERROR_ACCES, EACCES},
      {G_SPAWN_ERROR_PERM, EPERM},
      {G_SPAWN_ERROR_TOO_BIG, E2BIG},
      {G_SPAWN_ERROR_NOEXEC, ENOEXEC},
      {G_SPAWN_ERROR_NAMETOOLONG, ENAMETOOLONG},
      {G_SPAWN_ERROR_NOENT, ENOENT},
      {G_SPAWN_ERROR_NOMEM, ENOMEM},
      {G_SPAWN_ERROR_NOTDIR, ENOTDIR},
      {G_SPAWN_ERROR_LOOP, ELOOP},
      {G_SPAWN_ERROR_TXTBUSY, ETXTBSY},
      {G_SPAWN_ERROR_IO, EIO},
      {G_SPAWN_ERROR_NFILE, ENFILE},
      {G_SPAWN_ERROR_MFILE, EMFILE},
      {G_SPAWN_ERROR_INVAL, EINVAL},
      {G_SPAWN_ERROR_ISDIR, EISDIR},
      {G_SPAWN_ERROR_LIBBAD, ELIBBAD},
  };
  if (error && error->domain == G_SPAWN_ERROR)
    for (auto [code, errno_value] : EXEC_ERRORS)
      if (error->code == code) {
        g_clear_error(&error);
        return system_error_text(errno_value);
      }
  return take_message(error);
}

std::string take_text(gchar* text) {
  std::string taken = text ? text : "";
  g_free(text);
  return taken;
}

// Runs the companion with an argument vector (no shell), standard input empty, and reads both
// output streams while it runs, so that much output cannot fill a pipe and stall it. It all
// happens on this thread: no helper thread or main loop that memory pressure could leave
// waiting. Gives the system's text when it could not be run.
std::expected<CompanionRun, std::string> run_companion(const std::string& program, const std::string& input,
                                                       const std::string& destPath, const std::string& label) {
  const char* argv[] = {program.c_str(), input.c_str(), destPath.c_str(), label.c_str(), nullptr};
  gchar *out = nullptr, *err = nullptr;
  gint status = 0;
  GError* error = nullptr;
  if (!g_spawn_sync(nullptr, const_cast<gchar**>(argv), nullptr, G_SPAWN_STDIN_FROM_DEV_NULL, nullptr, nullptr, &out,
                    &err, &status, &error))
    return std::unexpected(start_error_text(error));
  return CompanionRun{g_spawn_check_wait_status(status, nullptr) != FALSE, take_text(out), take_text(err)};
}

// The bytes as UTF-8, each ill-formed sequence (its longest valid prefix) replaced by U+FFFD.
std::string decode_output(std::string bytes) {
  if (is_valid_utf8(bytes)) return bytes;
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t i = 0, length = bytes.size();
  std::string text;
  text.reserve(length + length / 2);
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    std::uint8_t encoded[U8_MAX_LENGTH];
    std::size_t n = 0;
    U8_APPEND_UNSAFE(encoded, n, c);
    text.append(reinterpret_cast<const char*>(encoded), n);
  }
  return text;
}

// Unicode white space trimmed from both ends.
std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = std::string_view::npos, end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t start = pos;
    if (is_white_space(next_code_point(text, pos))) continue;
    if (begin == std::string_view::npos) begin = start;
    end = pos;
  }
  return begin == std::string_view::npos ? std::string_view() : text.substr(begin, end - begin);
}

// The line at the front of `rest`, which moves past its line feed; an empty `rest` after a
// final line feed still gives one empty line.
std::string_view take_line(std::string_view& rest, bool& more) {
  std::size_t feed = rest.find('\n');
  std::string_view line = rest.substr(0, feed);
  if (feed == std::string_view::npos) {
    more = false;
    rest = {};
  } else {
    rest.remove_prefix(feed + 1);
  }
  return line;
}

std::string joined(std::span<const std::string_view> parts, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += separator;
    out += parts[i];
  }
  return out;
}

// What the failure says, from the companion's output.
std::string failure_detail(std::string_view out, std::string_view err) {
  if (contains_error_marker(out)) return joined(collect_bridge_error_messages(out), "; ");
  if (std::string_view trimmed = trim_white_space(out); !trimmed.empty()) return std::string(trimmed);
  if (!trim_white_space(err).empty()) return joined(collect_bridge_output_lines(err), "; ");
  return std::string(NO_DETAIL_TEXT);
}

std::string export_failure_text(const std::string& label, std::string_view detail) {
  return label + " export failed: " + std::string(detail) + "\n\nTo export to " + label +
         " format, Microsoft Access Database Engine (64-bit) must be installed.\nDownload: " +
         std::string(access_engine_download_url);
}

// True unless the path surely names nothing (a path that cannot be looked at is left for the
// start to report).
bool may_exist(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

}  // namespace

bool contains_error_marker(std::string_view text) { return text.find(ERROR_MARKER) != std::string_view::npos; }

std::optional<std::string_view> next_bridge_error_message(std::string_view& rest) {
  for (bool more = !rest.empty(); more;) {
    std::string_view line = take_line(rest, more);
    if (std::size_t marker = line.find(ERROR_MARKER); marker != std::string_view::npos)
      return trim_white_space(line.substr(marker + ERROR_MARKER.size()));
  }
  return std::nullopt;
}

std::vector<std::string_view> collect_bridge_error_messages(std::string_view text) {
  std::vector<std::string_view> messages;
  while (auto message = next_bridge_error_message(text)) messages.push_back(*message);
  return messages;
}

std::vector<std::string_view> collect_bridge_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (bool more = true; more;) {
    std::string_view line = take_line(text, more);
    if (!line.starts_with("INFO:") && !line.starts_with("WARN:")) lines.push_back(line);
  }
  return lines;
}

std::expected<std::string, std::string> bridge_path() {
  std::error_code error;
  std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || !executable.has_parent_path()) return std::unexpected(std::string(BRIDGE_PATH_UNKNOWN_TEXT));
  return (executable.parent_path() / BRIDGE_FILE_NAME).string();
}

std::expected<void, std::string> run_access_bridge(const RecordList& records, const WriterArgs& args, Output& out) {
  const std::string label(args.label);
  const std::string& destPath = out.path();
  std::string input = out.destination() + std::string(BRIDGE_INPUT_SUFFIX);
  auto file = create_bridge_input(input);
  if (!file) return std::unexpected(std::move(file.error()));
  FileRemoval input_removal(input);  // on every way out, a failed write included
  if (auto written = write_records_json(records, *file); !written) return written;
  auto program = bridge_path();
  if (!program) return std::unexpected(std::move(program.error()));
  if (!may_exist(*program)) return std::unexpected(std::string(BRIDGE_FILE_NAME) + " not found at: " + *program);
  auto run = run_companion(*program, input, destPath, label);
  input_removal.remove();
  if (!run) {
    return std::unexpected("Failed to execute " + std::string(BRIDGE_FILE_NAME) + ": " + run.error() +
                           "\nEnsure the bridge executable is available.");
  }
  if (run->succeeded) return {};
  return std::unexpected(export_failure_text(
      label, failure_detail(decode_output(std::move(run->out)), decode_output(std::move(run->err)))));
}

}  // namespace parlevo
