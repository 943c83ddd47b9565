#pragma once
// The pages' file services; each checks its path against the scope first.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/host/file_scope.hpp"

namespace parlevo {

struct FolderEntry {
  std::string name;
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
};

// UTF-8 text from bytes: a leading byte-order mark is dropped and every invalid sequence
// becomes U+FFFD, as a browser's decoder does.
std::string decode_utf8_text(std::string_view bytes);

[[nodiscard]] std::expected<std::string, std::string> read_text_file(const FileScope& scope, std::string_view path);
// The size in bytes of a regular file.
[[nodiscard]] std::expected<std::uint64_t, std::string> file_size(const FileScope& scope, std::string_view path);
// Replaces the file's contents, creating it when missing.
[[nodiscard]] std::expected<void, std::string> write_text_file(const FileScope& scope, std::string_view path,
                                                               std::string_view text);
[[nodiscard]] std::expected<bool, std::string> path_exists(const FileScope& scope, std::string_view path);
// Creates the folder and every missing parent.
[[nodiscard]] std::expected<void, std::string> create_folder(const FileScope& scope, std::string_view path);
// The folder's entries in the order the system lists them.
[[nodiscard]] std::expected<std::vector<FolderEntry>, std::string> list_folder(const FileScope& scope,
                                                                               std::string_view path);

}  // namespace parlevo
