#pragma once
// The folders and files the pages' file services may touch, checked on canonical paths.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo {

class FileScope {
 public:
  // A folder and everything below it.
  void allow_tree(const std::filesystem::path& folder);
  // A folder the user picked: the folder itself and the entries directly in it.
  void allow_folder(const std::filesystem::path& folder);
  // One file the user picked or dropped.
  void allow_file(const std::filesystem::path& file);

  // The canonical form of an absolute path (symlinks resolved, no "." or ".."), or the error
  // text when that path is outside the scope.
  [[nodiscard]] std::expected<std::filesystem::path, std::string> check(std::string_view path) const;

 private:
  std::vector<std::filesystem::path> trees_, folders_, files_;
};

// The canonical form of a path whose last parts need not exist yet.
std::filesystem::path canonical_form(const std::filesystem::path& path);

}  // namespace parlevo
