#include "engine/conversion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <simdjson.h>
#include <tbb/parallel_for.h>

#include "engine/audit.hpp"
#include "engine/memory.hpp"
#include "engine/pipeline.hpp"
#include "engine/unicode.hpp"
#include "writers/writers.hpp"

namespace parlevo {

namespace {

// ---------------------------------------------------------------- input bytes

// A buffer for a whole input file: touching fresh memory costs more than reading the file.
struct FileBuffer {
  char* data = nullptr;
  std::size_t size = 0;
  std::size_t capacity = 0;
  FileBuffer() = default;
  FileBuffer(const FileBuffer&) = delete;
  FileBuffer& operator=(const FileBuffer&) = delete;
  ~FileBuffer() {
    if (data) unmap_pages(data, capacity);
  }
  bool allocate(std::size_t bytes) {
    capacity = round_to_huge_pages(bytes);
    data = static_cast<char*>(map_pages(capacity));
    return data != nullptr;
  }
};

// The bytes of an input file and whatever keeps them alive.
struct InputBytes {
  std::span<char> bytes;  // writable: strings are decoded in place
  std::shared_ptr<const void> owner;
};

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::string read_error(int error) { return "Failed to read file: " + system_error_text(error); }

// Reads from fd until the end; the buffer grows for files whose size is not known up front.
std::expected<InputBytes, std::string> read_input(int fd, std::size_t expected_size) {
  auto buffer = std::make_shared<FileBuffer>();
  std::size_t capacity = expected_size + 1;
  if (!buffer->allocate(capacity)) return std::unexpected(read_error(errno));
  for (;;) {
    if (buffer->size == buffer->capacity) {
      auto bigger = std::make_shared<FileBuffer>();
      if (!bigger->allocate(buffer->capacity * 2)) return std::unexpected(read_error(errno));
      std::memcpy(bigger->data, buffer->data, buffer->size);
      bigger->size = buffer->size;
      buffer = std::move(bigger);
    }
    ssize_t n = ::read(fd, buffer->data + buffer->size, buffer->capacity - buffer->size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(read_error(errno));
    }
    if (n == 0) break;
    buffer->size += static_cast<std::size_t>(n);
  }
  return InputBytes{{buffer->data, buffer->size}, buffer};
}

std::expected<InputBytes, std::string> read_input_file(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(read_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(read_error(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(read_error(EISDIR));
  std::size_t size = S_ISREG(info.st_mode) ? static_cast<std::size_t>(info.st_size) : 0;
  return read_input(file.get(), size);
}

bool is_json_lines_path(const std::string& path) { return to_lower(path).ends_with(".jsonl"); }

std::expected<Value, std::string> parse_json_lines(std::span<char> text, DocumentStorage& storage) {
  LineList lines = collect_nonblank_lines({text.data(), text.size()});
  auto values = parse_json_texts(text, lines, storage);
  if (!values)
    return std::unexpected("JSON Memory Parsing Error: trailing characters at line " +
                           std::to_string(values.error().index + 1) + " column 1\nDetails: " +
                           values.error().message);
  return *values;
}

std::expected<JsonDocument, std::string> load_file(const std::string& path) {
  auto input = read_input_file(path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::span<char> text = input->bytes;
  if (!simdjson::validate_utf8(text.data(), text.size()))
    return std::unexpected(std::string("Failed to read file: stream did not contain valid UTF-8"));
  // A byte-order mark is no part of the JSON text; editors on some systems add one.
  if (std::string_view(text.data(), text.size()).starts_with("\xEF\xBB\xBF")) text = text.subspan(3);

  auto storage = std::make_shared<DocumentStorage>();
  storage->backing = input->owner;
  std::expected<Value, std::string> root;
  if (is_json_lines_path(path)) {
    root = parse_json_lines(text, *storage);
  } else {
    root = parse_json(text, *storage, false);
    if (!root) return std::unexpected("JSON Memory Parsing Error: " + root.error());
  }
  if (!root) return std::unexpected(std::move(root.error()));
  return JsonDocument{std::move(storage), *root};
}

// ---------------------------------------------------------------- dispatch

struct WriterArgs {
  const std::string& icon;
  bool minify;
  const std::string& destPath;
};

using TextWriterFn = void (*)(const RecordList&, const WriterArgs&, TextSink&);
using BytesWriterFn = std::expected<std::string, std::string> (*)(const RecordList&, const WriterArgs&);
using FileWriterFn = std::expected<void, std::string> (*)(const RecordList&, const WriterArgs&);

enum class WriterKind { Text, Bytes, File, Unavailable };

struct DispatchRow {
  std::string_view label;
  WriterKind kind;
  TextWriterFn text = nullptr;
  BytesWriterFn bytes = nullptr;
  FileWriterFn file = nullptr;
};

constexpr DispatchRow unavailable(std::string_view label) { return {label, WriterKind::Unavailable}; }

// Every format label and its writer. Labels whose writer is not part of this build answer a
// clear error rather than falling back to JSON.
const DispatchRow DISPATCH_TABLE[] = {
    {"CSV", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_csv(r, out); }},
    {"TXT", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_txt(r, out); }},
    {"MARKDOWN", WriterKind::Text,
     [](const RecordList& r, const WriterArgs& a, TextSink& out) { write_markdown(r, a.icon, out); }},
    {"XML", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_xml(r, out); }},
    {"SQL Script", WriterKind::Text,
     [](const RecordList& r, const WriterArgs&, TextSink& out) { write_sql_script(r, "chat_messages", out); }},
    {"HTML", WriterKind::Text,
     [](const RecordList& r, const WriterArgs& a, TextSink& out) { write_html(r, a.icon, out); }},
    {"SVG", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_svg(r, out); }},
    {"DOC", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_doc(r, out); }},
    {"RTF", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_rtf(r, out); }},
    {"LATEX", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_latex(r, out); }},
    // A byte stream like the text outputs, so it is written through the same sink.
    {"PCL", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_pcl(r, out); }},
    {"VCARD", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_vcard(r, out); }},
    {"VCF", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_vcard(r, out); }},
    {"ICS", WriterKind::Text, [](const RecordList& r, const WriterArgs&, TextSink& out) { write_ics(r, out); }},
    unavailable("PDF"),      unavailable("DOCX"),    unavailable("XLSX"),
    unavailable("XLS"),      unavailable("DBF"),      unavailable("OTT"),     unavailable("ODS"),
    unavailable("EPUB"),     unavailable("XPS"),      unavailable("AVRO"),    unavailable("SQLite"),
    unavailable("DB"),       unavailable("PARQUET"),  unavailable("BSON"),    unavailable("MSGPACK"),
    unavailable("CBOR"),     unavailable("YAML"),     unavailable("TOML"),    unavailable("JSONL"),
    unavailable("PROTOBUF"), unavailable("ACCDB"),    unavailable("MDB"),
};

const DispatchRow* find_row(std::string_view label) {
  for (const DispatchRow& row : DISPATCH_TABLE)
    if (row.label == label) return &row;
  return nullptr;
}

std::expected<void, std::string> stream_text(const std::string& destPath, const WriteObserver& observer,
                                             auto&& write) {
  auto fd = create_output_file(destPath);
  if (!fd) return std::unexpected(std::move(fd.error()));
  TextSink sink(*fd, observer);
  write(sink);
  auto written = sink.finish();
  if (::close(*fd) != 0 && written) return std::unexpected(system_error_text(errno));
  return written;
}

std::string result_text(std::size_t count, const std::string& format, const std::string& destPath) {
  return "Export complete: " + std::to_string(count) + " records \u2192 " + format + " (" + destPath + ")";
}

}  // namespace

namespace {

template <class Visit>
void for_each_nonblank_line(std::string_view text, Visit visit) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!is_blank(line)) visit(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Pieces of about `size` bytes that each start at the beginning of a line.
std::vector<std::string_view> split_at_lines(std::string_view text, std::size_t size) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = start + size < text.size() ? text.find('\n', start + size) : std::string_view::npos;
    end = end == std::string_view::npos ? text.size() : end + 1;
    pieces.push_back(text.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace

LineList collect_nonblank_lines(std::string_view text) {
  // Pieces of the text are scanned on all workers: first to count their lines, then to store
  // them in their place.
  constexpr std::size_t PIECE_SIZE = std::size_t{4} << 20;
  std::vector<std::string_view> pieces = split_at_lines(text, PIECE_SIZE);
  std::vector<std::size_t> offsets(pieces.size() + 1, 0);
  tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
    for_each_nonblank_line(pieces[p], [&](std::string_view) { ++offsets[p + 1]; });
  });
  for (std::size_t p = 0; p < pieces.size(); ++p) offsets[p + 1] += offsets[p];
  LineList lines(offsets.back());
  tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
    std::size_t next = offsets[p];
    for_each_nonblank_line(pieces[p], [&](std::string_view line) { lines[next++] = line; });
  });
  return lines;
}

std::expected<JsonDocument, std::string> load_input(const std::optional<std::string>& filePath,
                                                    const std::optional<JsonDocument>& data) {
  if (filePath) return load_file(*filePath);
  if (data) return *data;
  return std::unexpected(std::string("No input data or file path provided"));
}

std::expected<void, std::string> export_input_json(const JsonDocument& input, bool minify,
                                                   const std::string& destPath, const WriteObserver& observer) {
  return stream_text(destPath, observer,
                     [&](TextSink& sink) { write_json(sink, input.root, input.keys(), !minify); });
}

std::expected<void, std::string> dispatch_writer(const std::string& format, const RecordList& records,
                                                 const std::string& icon, bool minify,
                                                 const std::string& destPath, const JsonDocument& input,
                                                 const WriteObserver& observer) {
  const DispatchRow* row = find_row(format);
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
  if (!find_row(options.format) && !removes_records(options)) {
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
