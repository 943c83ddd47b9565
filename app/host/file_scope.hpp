#pragma once
// The folders and files the pages' file services may touch. A path is resolved entry by entry
// from the root on descriptors, following symlinks as the system would, and the scope is
// checked on where it really leads; the services then open the entry relative to the folder
// descriptor the walk held, so what was checked is what gets opened.
#include <expected>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/files.hpp"

namespace parlevo {

struct ResolvedPath {
  std::filesystem::path canonical;  // no symlink, "." or ".."; a missing tail as written
  FileDescriptor folder;            // O_PATH descriptor of the last folder on the path that exists
  std::string entry;                // the entry of `folder` the path ends at, or "." for the folder itself
  bool exists = false;              // false: `entry` is missing, and so is everything in `below`
  std::vector<std::string> below;   // the path's missing names below `entry`
};

// Safe to check from any thread while the main thread allows more.
class FileScope {
 public:
  FileScope() = default;
  FileScope(FileScope&& other) noexcept;
  FileScope& operator=(FileScope&& other) noexcept;

  // A folder and everything below it.
  void allow_tree(const std::filesystem::path& folder);
  // A folder the user picked: the folder itself and the entries directly in it.
  void allow_folder(const std::filesystem::path& folder);
  // One file the user picked or dropped.
  void allow_file(const std::filesystem::path& file);

  // The absolute path resolved, or the error text when it is outside the scope or cannot be
  // resolved ("Cannot <action> ..." for the system's errors).
  [[nodiscard]] std::expected<ResolvedPath, std::string> resolve(std::string_view path, std::string_view action) const;
  // The canonical form of an absolute path, or the error text when it is outside the scope.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> check(std::string_view path,
                                                                        std::string_view action = "use") const;

 private:
  bool allows(const std::filesystem::path& canonical) const;

  mutable std::shared_mutex mutex_;
  std::vector<std::filesystem::path> trees_, folders_, files_;
};

// "Cannot <action> "<path>": <reason>", the services' error text.
std::string path_failure(std::string_view action, std::string_view path, const std::string& reason);

}  // namespace parlevo
