#include "convert/input.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <simdjson.h>
#include <tbb/parallel_for.h>

#include "engine/failures.hpp"
#include "engine/files.hpp"
#include "engine/unicode.hpp"

namespace parlevo {

namespace {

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

// Memory the system would not give is the conversion's memory running out, answered as such.
std::string read_error(int error) {
  if (error == ENOMEM) return std::string(OUT_OF_MEMORY_TEXT);
  return "Failed to read file: " + system_error_text(error);
}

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
  if (holds_nul(path)) return std::unexpected(std::string(NUL_PATH_TEXT));
  // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(read_error(errno));
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(read_error(errno));
  if (S_ISDIR(info.st_mode)) return std::unexpected(read_error(EISDIR));
  // Devices and pipes may never end (/dev/zero) or never start.
  if (!S_ISREG(info.st_mode)) return std::unexpected(std::string("Failed to read file: not a regular file"));
  return read_input(file.get(), static_cast<std::size_t>(info.st_size));
}

bool is_json_lines_path(const std::string& path) { return to_lower(path).ends_with(".jsonl"); }

std::expected<Value, std::string> parse_json_lines(std::span<char> text, DocumentStorage& storage) {
  LineList lines = collect_nonblank_lines({text.data(), text.size()});
  auto values = parse_json_texts(text, lines, storage);
  if (!values)
    return std::unexpected("JSON Memory Parsing Error: trailing characters at line " +
                           std::to_string(values.error().index + 1) + " column 1\nDetails: " + values.error().message);
  return *values;
}

std::expected<JsonDocument, std::string> load_file(const std::string& path, const WriteObserver& observer) {
  auto input = read_input_file(path);
  if (!input) return std::unexpected(std::move(input.error()));
  std::span<char> text = input->bytes;
  // The observer sees the bytes before parsing decodes strings in place.
  if (observer) observer({text.data(), text.size()});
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
                                                    const std::optional<JsonDocument>& data,
                                                    const WriteObserver& observer) {
  if (filePath) return load_file(*filePath, observer);
  if (data) return *data;
  return std::unexpected(std::string("No input data or file path provided"));
}

}  // namespace parlevo
