#pragma once
// ZIP packages (OpenDocument, EPUB, XPS, DOCX, XLSX): entries in the writer's order, every entry dated
// 1980-01-01 00:00:00, no ZIP64, no comments, no encryption. Deflated entries are compressed on
// all cores: their text is cut into chunks of fixed size, each compressed on its own into one raw
// deflate stream (a full flush ends every chunk but the last), so the bytes are the same however
// many workers there are.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/sink.hpp"

namespace parlevo {

enum class ZipErrorKind { Io, InvalidArchive, UnsupportedArchive, FileNotFound, InvalidPassword };

struct ZipError {
  ZipErrorKind kind;
  std::string detail;  // the system error's text for Io, the archive writer's detail otherwise
};

// The text a package writer returns for an archive writer's error.
std::string zip_error_text(const ZipError& error);

enum class EntryMethod { Stored, Deflated };

// Without ZIP64 an archive counts its entries in 16 bits, and 0xFFFF marks a ZIP64 archive.
inline constexpr std::size_t PACKAGE_MAX_ENTRIES = 0xFFFE;

struct DeflateSettings {
  static constexpr std::size_t CHUNK_BYTES = std::size_t{256} << 10;
  std::size_t chunk_bytes = CHUNK_BYTES;  // changes the bytes written; tests use small chunks
  std::size_t workers = 0;                // 0: those of the current task arena
};

class Package {
 public:
  // Creates or truncates the file and starts the archive; gives the system error's text.
  [[nodiscard]] static std::expected<Package, std::string> create(const std::string& path,
                                                                  const DeflateSettings& settings = {});
  Package(Package&&) noexcept;
  Package& operator=(Package&&) = delete;
  ~Package();  // closes the archive over the entries written so far, then the file

  // One entry whose whole content is at hand.
  [[nodiscard]] std::expected<void, std::string> add_entry(std::string_view name, EntryMethod method,
                                                           std::string_view content);
  // One deflated entry whose content `write` appends to the sink in pieces (commit() between
  // them, or append_records_in_pieces); the pieces are compressed as they come. `write` may
  // refuse the records with an error text, which ends the package.
  using StreamedContent = std::function<std::expected<void, std::string>(TextSink&)>;
  [[nodiscard]] std::expected<void, std::string> add_streamed_entry(std::string_view name,
                                                                    const StreamedContent& write);
  // Deflated entries that `build` makes from their index (its name and whole content, a page
  // say), built and compressed on all cores and written in index order.
  using EntryBuilder = std::function<void(std::size_t index, std::string& name, std::string& content)>;
  [[nodiscard]] std::expected<void, std::string> add_built_entries(std::size_t count, const EntryBuilder& build);
  // Writes the central directory and closes the file.
  [[nodiscard]] std::expected<void, std::string> finish();

  struct State;

 private:
  explicit Package(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// One entry of a package as its writer declares it: its whole content at hand (fixed), appended
// to a sink in pieces (streamed), or a run of entries built and compressed on all cores (built,
// named by their builder). Streamed and built entries are deflated.
struct PackageEntry {
  std::string name;
  EntryMethod method = EntryMethod::Deflated;
  std::variant<std::string, Package::StreamedContent, std::pair<std::size_t, Package::EntryBuilder>> content;
};

inline PackageEntry fixed_entry(std::string name, EntryMethod method, std::string content) {
  return {std::move(name), method, std::move(content)};
}
inline PackageEntry streamed_entry(std::string name, Package::StreamedContent write) {
  return {std::move(name), EntryMethod::Deflated, std::move(write)};
}
inline PackageEntry built_entries(std::size_t count, Package::EntryBuilder build) {
  return {{}, EntryMethod::Deflated, std::pair{count, std::move(build)}};
}

// Writes the entries in order; gives the first error. More than PACKAGE_MAX_ENTRIES entries are
// refused before anything is written.
[[nodiscard]] std::expected<void, std::string> write_package_entries(Package& package,
                                                                     const std::vector<PackageEntry>& entries);

}  // namespace parlevo
