#include "app/export_preview.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "convert/input.hpp"
#include "engine/sink.hpp"

namespace parlevo {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";

// The length of the text a page decodes from these bytes, in UTF-16 code units: one per
// character, two for those beyond the Basic Multilingual Plane; the byte-order mark is dropped.
std::uint64_t utf16_units(std::string_view bytes) {
  if (bytes.starts_with(BYTE_ORDER_MARK)) bytes.remove_prefix(BYTE_ORDER_MARK.size());
  std::uint64_t units = 0;
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    units += static_cast<std::uint64_t>((byte & 0xC0) != 0x80) + static_cast<std::uint64_t>(byte >= 0xF0);
  }
  return units;
}

// Values the preview has no text for, as a page treats them: nothing, false, zero, "".
bool shows_no_text(const Value& root) {
  switch (root.kind()) {
    case Kind::Null: return true;
    case Kind::Bool: return !root.as_bool();
    case Kind::Int:
    case Kind::Uint: return root.as_uint64() == 0;
    case Kind::Double: return root.as_double() == 0.0;
    case Kind::String: return root.as_string().empty();
    default: return false;
  }
}

std::uint64_t record_count(const Value& root) {
  if (root.is_null()) return 0;
  if (root.is_array()) return root.size();
  if (root.is_object()) {
    for (const Value& member : root.members())
      if (member.is_array()) return member.size();
  }
  return 1;
}

// Unnamed, so nothing is left behind however the application ends.
std::expected<FileDescriptor, std::string> unnamed_file(const std::filesystem::path& folder) {
  FileDescriptor file(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (file) return file;
  std::string name = (folder / "preview-XXXXXX").string();
  file = FileDescriptor(::mkostemp(name.data(), O_CLOEXEC));
  if (!file) return std::unexpected("Cannot keep the preview: " + system_error_text(errno));
  ::unlink(name.c_str());
  return file;
}

// Where the indented text goes: into the file, counting its lines and noting where every
// INDEX_STEP-th line starts.
struct LineIndexer {
  int fd;
  std::uint64_t step;
  std::uint64_t offset = 0;
  std::uint64_t breaks = 0;
  std::vector<std::uint64_t>* starts;

  std::expected<void, std::string> operator()(std::string_view bytes) {
    if (int error = write_all(fd, bytes))
      return std::unexpected("Cannot keep the preview: " + system_error_text(error));
    const char* begin = bytes.data();
    const char* end = begin + bytes.size();
    for (const char* at = begin; (at = static_cast<const char*>(std::memchr(at, '\n', end - at))); ++at) {
      if (++breaks % step == 0) starts->push_back(offset + static_cast<std::uint64_t>(at - begin) + 1);
    }
    offset += bytes.size();
    return {};
  }
};

// The bytes of a line cut to `limit`, at the start of a character.
std::string cut_line(std::string_view line, std::size_t limit) {
  if (line.size() <= limit) return std::string(line);
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80) --end;
  return std::string(line.substr(0, end)) + std::string(ELLIPSIS);
}

}  // namespace

std::expected<std::unique_ptr<ExportPreview>, std::string> ExportPreview::open(
    const std::string& path, const std::filesystem::path& temp_folder) {
  std::unique_ptr<ExportPreview> preview(new ExportPreview());
  bool read = false;
  auto document = load_input(path, std::nullopt, [&](std::string_view bytes) {
    read = true;
    preview->summary_.text_units = utf16_units(bytes);
  });
  if (!document) {
    if (!read) return std::unexpected(std::move(document.error()));
    return preview;  // read, but not parsed
  }
  preview->summary_.parsed = true;
  preview->summary_.records = record_count(document->root);
  if (shows_no_text(document->root)) return preview;
  if (auto kept = preview->keep_text(*document, temp_folder); !kept) return std::unexpected(kept.error());
  return preview;
}

std::expected<void, std::string> ExportPreview::keep_text(const JsonDocument& document,
                                                          const std::filesystem::path& temp_folder) {
  auto file = unnamed_file(temp_folder);
  if (!file) return std::unexpected(file.error());
  file_ = std::move(*file);
  line_starts_.push_back(0);
  // The sink calls its destination on a thread of its own; the counts are read once it is done.
  auto indexer = std::make_shared<LineIndexer>(LineIndexer{file_.get(), INDEX_STEP, 0, 0, &line_starts_});
  {
    TextSink sink([indexer](std::string_view bytes) { return (*indexer)(bytes); });
    if (auto written = write_json(sink, document.root, document.keys(), true); !written)
      return std::unexpected(written.error());
    if (auto finished = sink.finish(); !finished) return std::unexpected(finished.error());
  }
  summary_.lines = indexer->breaks + 1;
  size_ = indexer->offset;
  void* mapped = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, file_.get(), 0);
  if (mapped == MAP_FAILED) return std::unexpected("Cannot keep the preview: " + system_error_text(errno));
  text_ = static_cast<const char*>(mapped);
  return {};
}

ExportPreview::~ExportPreview() {
  if (text_) ::munmap(const_cast<char*>(text_), size_);
}

std::vector<std::string> ExportPreview::lines(std::uint64_t first, std::size_t count) const {
  std::vector<std::string> out;
  if (first >= summary_.lines || count == 0) return out;
  const char* end = text_ + size_;
  const char* at = text_ + line_starts_[first / INDEX_STEP];
  for (std::uint64_t skip = first % INDEX_STEP; skip > 0; --skip)
    at = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at))) + 1;
  std::uint64_t last = std::min<std::uint64_t>(summary_.lines, first + count);
  out.reserve(static_cast<std::size_t>(last - first));
  for (std::uint64_t line = first; line < last; ++line) {
    auto* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    if (!stop) stop = end;
    out.push_back(cut_line({at, static_cast<std::size_t>(stop - at)}, MAX_LINE_BYTES));
    at = stop + 1;
  }
  return out;
}

void PreviewTable::put(const std::string& path, std::shared_ptr<const ExportPreview> preview) {
  std::lock_guard lock(mutex_);
  previews_[path] = std::move(preview);
}

std::shared_ptr<const ExportPreview> PreviewTable::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = previews_.find(path);
  return found == previews_.end() ? nullptr : found->second;
}

void PreviewTable::remove(const std::string& path) {
  std::lock_guard lock(mutex_);
  previews_.erase(path);
}

std::string preview_summary_json(const PreviewSummary& summary) {
  return std::string("{\"parsed\":") + (summary.parsed ? "true" : "false") +
         ",\"records\":" + std::to_string(summary.records) + ",\"lines\":" + std::to_string(summary.lines) +
         ",\"textUnits\":" + std::to_string(summary.text_units) + "}";
}

}  // namespace parlevo
