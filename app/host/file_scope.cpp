#include "app/host/file_scope.hpp"

#include <algorithm>

namespace parlevo {

namespace fs = std::filesystem;

namespace {

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

bool contains(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

fs::path canonical_form(const fs::path& path) {
  std::error_code error;
  fs::path canonical = fs::weakly_canonical(path, error);
  canonical = error ? path.lexically_normal() : canonical.lexically_normal();
  // "/a/b/" names the same entry as "/a/b".
  if (!canonical.has_filename() && canonical != canonical.root_path()) canonical = canonical.parent_path();
  return canonical;
}

void FileScope::allow_tree(const fs::path& folder) { trees_.push_back(canonical_form(folder)); }
void FileScope::allow_folder(const fs::path& folder) { folders_.push_back(canonical_form(folder)); }
void FileScope::allow_file(const fs::path& file) { files_.push_back(canonical_form(file)); }

std::expected<fs::path, std::string> FileScope::check(std::string_view text) const {
  fs::path path(text);
  if (text.empty() || !path.is_absolute())
    return std::unexpected("The path \"" + std::string(text) + "\" is not an absolute path");
  fs::path canonical = canonical_form(path);
  bool allowed = std::any_of(trees_.begin(), trees_.end(), [&](const fs::path& t) { return is_within(canonical, t); }) ||
                 contains(folders_, canonical) || contains(folders_, canonical.parent_path()) ||
                 contains(files_, canonical);
  if (!allowed)
    return std::unexpected("The path \"" + std::string(text) + "\" is outside the folders this application may use");
  return canonical;
}

}  // namespace parlevo
