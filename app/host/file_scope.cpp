#include "app/host/file_scope.hpp"

#include <fcntl.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <ranges>

namespace parlevo {

namespace fs = std::filesystem;

namespace {

constexpr int MAX_SYMLINKS = 40;  // as many as the kernel follows in one lookup

bool is_within(const fs::path& path, const fs::path& folder) {
  auto [end, _] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return end == folder.end();
}

bool contains(const std::vector<fs::path>& paths, const fs::path& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The path as the error texts show it: a NUL as the JSON escape that brought it.
std::string shown(std::string_view path) {
  std::string out;
  for (char c : path) out += c == '\0' ? std::string("\\u0000") : std::string(1, c);
  return out;
}

std::deque<std::string> split(std::string_view path) {
  std::deque<std::string> names;
  for (auto part : path | std::views::split('/'))
    if (!part.empty()) names.emplace_back(part.begin(), part.end());
  return names;
}

// Where a walk stopped short: the system's error, or 0 for a ".." below a missing entry (the
// system cannot tell where that leads). `reached` is the canonical path as far as it got.
struct WalkStop {
  fs::path reached;
  int error = 0;
};

using Walk = std::expected<ResolvedPath, WalkStop>;

FileDescriptor open_root() { return FileDescriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)); }

// The entry itself, a symlink included: nothing is followed behind the walk's back.
FileDescriptor open_entry(const FileDescriptor& folder, const std::string& name) {
  return FileDescriptor(::openat(folder.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
}

std::expected<std::string, int> link_target(const FileDescriptor& link) {
  std::string target(PATH_MAX, '\0');
  ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
  if (length < 0) return std::unexpected(errno);
  target.resize(static_cast<std::size_t>(length));
  return target;
}

// The rest of a path from its first missing entry on.
Walk missing_tail(FileDescriptor folder, const fs::path& at, std::string name, std::deque<std::string>& rest) {
  ResolvedPath resolved{at / name, std::move(folder), std::move(name), false, {}};
  for (std::string& next : rest) {
    if (next == ".") continue;
    if (next == "..") return std::unexpected(WalkStop{resolved.canonical, 0});
    resolved.canonical /= next;
    resolved.below.push_back(std::move(next));
  }
  return resolved;
}

// Resolves an absolute path one entry at a time from the root, splicing each symlink's target
// into the names still to walk, as the kernel does.
Walk walk(std::string_view path) {
  std::deque<std::string> names = split(path);
  FileDescriptor folder = open_root();
  fs::path at = "/";
  if (!folder) return std::unexpected(WalkStop{at, errno});
  for (int links = 0; !names.empty();) {
    std::string name = std::move(names.front());
    names.pop_front();
    if (name == ".") continue;
    FileDescriptor entry = open_entry(folder, name);
    if (!entry && errno == ENOENT) return missing_tail(std::move(folder), at, std::move(name), names);
    if (!entry) return std::unexpected(WalkStop{name == ".." ? at.parent_path() : at / name, errno});
    if (name == "..") {
      folder = std::move(entry);
      at = at.parent_path();
      continue;
    }
    struct stat status {};
    if (::fstat(entry.get(), &status) != 0) return std::unexpected(WalkStop{at / name, errno});
    if (S_ISLNK(status.st_mode)) {
      auto target = link_target(entry);
      if (!target) return std::unexpected(WalkStop{at / name, target.error()});
      if (++links > MAX_SYMLINKS) return std::unexpected(WalkStop{at / name, ELOOP});
      std::deque<std::string> spliced = split(*target);
      names.insert(names.begin(), spliced.begin(), spliced.end());
      if (target->starts_with('/')) folder = open_root(), at = "/";
      continue;
    }
    if (names.empty()) return ResolvedPath{at / name, std::move(folder), std::move(name), true, {}};
    if (!S_ISDIR(status.st_mode)) return std::unexpected(WalkStop{at / name, ENOTDIR});
    folder = std::move(entry);
    at /= name;
  }
  return ResolvedPath{at, std::move(folder), ".", true, {}};
}

// For the scope's own entries, which come from the user and the system, not from the pages.
fs::path canonical_form(const fs::path& path) {
  fs::path absolute = fs::absolute(path);
  if (auto walked = walk(absolute.string())) return walked->canonical;
  fs::path normal = absolute.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::string path_failure(std::string_view action, std::string_view path, const std::string& reason) {
  return "Cannot " + std::string(action) + " \"" + std::string(path) + "\": " + reason;
}

FileScope::FileScope(FileScope&& other) noexcept { *this = std::move(other); }

FileScope& FileScope::operator=(FileScope&& other) noexcept {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  trees_ = std::move(other.trees_);
  folders_ = std::move(other.folders_);
  files_ = std::move(other.files_);
  return *this;
}

void FileScope::allow_tree(const fs::path& folder) {
  fs::path canonical = canonical_form(folder);
  std::unique_lock lock(mutex_);
  trees_.push_back(std::move(canonical));
}

void FileScope::allow_folder(const fs::path& folder) {
  fs::path canonical = canonical_form(folder);
  std::unique_lock lock(mutex_);
  folders_.push_back(std::move(canonical));
}

void FileScope::allow_file(const fs::path& file) {
  fs::path canonical = canonical_form(file);
  std::unique_lock lock(mutex_);
  files_.push_back(std::move(canonical));
}

bool FileScope::allows(const fs::path& canonical) const {
  std::shared_lock lock(mutex_);
  return std::any_of(trees_.begin(), trees_.end(), [&](const fs::path& t) { return is_within(canonical, t); }) ||
         contains(folders_, canonical) || contains(folders_, canonical.parent_path()) || contains(files_, canonical);
}

std::expected<ResolvedPath, std::string> FileScope::resolve(std::string_view path, std::string_view action) const {
  std::string the_path = "The path \"" + shown(path) + "\" ";
  if (path.find('\0') != std::string_view::npos) return std::unexpected(the_path + "holds a NUL character");
  if (!path.starts_with('/')) return std::unexpected(the_path + "is not an absolute path");
  Walk walked = walk(path);
  // Outside the scope is the answer wherever the walk stopped, so no error tells what is there.
  if (!allows(walked ? walked->canonical : walked.error().reached))
    return std::unexpected(the_path + "is outside the folders this application may use");
  if (walked) return std::move(*walked);
  if (walked.error().error == 0)
    return std::unexpected(the_path + "goes up (\"..\") from a folder that does not exist");
  return std::unexpected(path_failure(action, path, std::strerror(walked.error().error)));
}

std::expected<fs::path, std::string> FileScope::check(std::string_view path, std::string_view action) const {
  auto resolved = resolve(path, action);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return std::move(resolved->canonical);
}

}  // namespace parlevo
