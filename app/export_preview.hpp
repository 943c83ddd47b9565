#pragma once
// A chat export as the preview shows it: indented JSON text, kept in an unnamed temporary file
// and indexed by line, so that a page asks only for the lines it draws. A page that parsed and
// indented a large export itself would hold it many times over in its own memory.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/files.hpp"
#include "engine/json.hpp"

namespace parlevo {

struct PreviewSummary {
  bool parsed = false;           // the whole file parsed (as the engine would convert it)
  std::uint64_t records = 0;     // a list's length, an object's first list's length, else 1; 0 for null
  std::uint64_t lines = 0;       // lines of the indented text; 0 when there is none
  std::uint64_t text_units = 0;  // UTF-16 code units of the decoded text, the page's size figure
};

class ExportPreview {
 public:
  // Lines longer than this reach the page cut, ending in an ellipsis.
  static constexpr std::size_t MAX_LINE_BYTES = 16 * 1024;

  // Reads and parses the export at `path` (JSON, or JSON Lines by its ending) and writes its
  // indented text into an unnamed file in `temp_folder`. A file that does not parse gives a
  // preview without text; only a file that cannot be read, or text that cannot be kept, fails.
  [[nodiscard]] static std::expected<std::unique_ptr<ExportPreview>, std::string> open(
      const std::string& path, const std::filesystem::path& temp_folder);

  ExportPreview(const ExportPreview&) = delete;
  ExportPreview& operator=(const ExportPreview&) = delete;
  ~ExportPreview();

  const PreviewSummary& summary() const { return summary_; }
  // Lines [first, first + count), fewer at the end.
  std::vector<std::string> lines(std::uint64_t first, std::size_t count) const;

 private:
  ExportPreview() = default;
  [[nodiscard]] std::expected<void, std::string> keep_text(const JsonDocument& document,
                                                           const std::filesystem::path& temp_folder);
  static constexpr std::uint64_t INDEX_STEP = 64;  // one offset kept per this many lines

  PreviewSummary summary_;
  FileDescriptor file_;
  const char* text_ = nullptr;  // the mapped text
  std::size_t size_ = 0;
  std::vector<std::uint64_t> line_starts_;  // the offset of lines 0, INDEX_STEP, 2 * INDEX_STEP, ...
};

// The previews a page has open, by the path it opened them with; opening a path again replaces
// its preview. Safe from any thread.
class PreviewTable {
 public:
  void put(const std::string& path, std::shared_ptr<const ExportPreview> preview);
  std::shared_ptr<const ExportPreview> find(const std::string& path) const;
  void remove(const std::string& path);

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const ExportPreview>> previews_;
};

// The answer of an opened preview, as the page reads it.
std::string preview_summary_json(const PreviewSummary& summary);

}  // namespace parlevo
