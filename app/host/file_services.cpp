#include "app/host/file_services.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace parlevo {

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using Folder = std::unique_ptr<DIR, FolderCloser>;

// The bytes to the end, or the errno of the failed read.
std::expected<std::string, int> read_all(int fd) {
  std::string bytes;
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return bytes;
    if (n < 0 && errno != EINTR) return std::unexpected(errno);
    if (n > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  }
}

// Its kind as a folder listing tells it: a symlink's by what it leads to.
FolderEntry folder_entry(int folder, const char* name) {
  FolderEntry entry{name};
  struct stat status {};
  if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return entry;
  entry.is_symlink = S_ISLNK(status.st_mode);
  if (entry.is_symlink && ::fstatat(folder, name, &status, 0) != 0) return entry;
  entry.is_directory = S_ISDIR(status.st_mode);
  entry.is_file = S_ISREG(status.st_mode);
  return entry;
}

// The length of the valid sequence at `at`, or 0 with `skip` set to the invalid bytes to
// replace by one U+FFFD (the longest prefix of a valid sequence, at least one byte).
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, std::size_t& skip) {
  auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF)
    need = 1;
  else if (lead == 0xE0)
    need = 2, low = 0xA0;
  else if (lead == 0xED)
    need = 2, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF)
    need = 2;
  else if (lead == 0xF0)
    need = 3, low = 0x90;
  else if (lead == 0xF4)
    need = 3, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3)
    need = 3;
  else
    return skip = 1, 0;
  std::size_t got = 0;
  for (; got < need && at + 1 + got < bytes.size(); ++got) {
    auto next = static_cast<unsigned char>(bytes[at + 1 + got]);
    if (next < low || next > high) break;
    low = 0x80, high = 0xBF;
  }
  if (got == need) return need + 1;
  return skip = got + 1, 0;
}

// Devices and pipes may never end or never answer.
std::expected<void, std::string> require_regular_file(int fd, std::string_view action, std::string_view path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::unexpected(path_failure(action, path, std::strerror(errno)));
  if (!S_ISREG(status.st_mode)) return std::unexpected(path_failure(action, path, "not a regular file"));
  return {};
}

}  // namespace

std::string decode_utf8_text(std::string_view bytes) {
  if (bytes.starts_with(BYTE_ORDER_MARK)) bytes.remove_prefix(BYTE_ORDER_MARK.size());
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t run = at;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    text.append(bytes.substr(at, run - at));
    at = run;
    if (at == bytes.size()) break;
    std::size_t skip = 0;
    if (std::size_t length = utf8_sequence(bytes, at, skip)) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(REPLACEMENT);
      at += skip;
    }
  }
  return text;
}

namespace {

// A regular file inside the scope, opened for reading.
std::expected<FileDescriptor, std::string> open_scoped_regular_file(const FileScope& scope, std::string_view path) {
  auto resolved = scope.resolve(path, "read");
  if (!resolved) return std::unexpected(resolved.error());
  // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
  FileDescriptor file(
      ::openat(resolved->folder.get(), resolved->entry.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!file) return std::unexpected(path_failure("read", path, std::strerror(errno)));
  if (auto regular = require_regular_file(file.get(), "read", path); !regular) return std::unexpected(regular.error());
  return file;
}

}  // namespace

std::expected<std::string, std::string> read_text_file(const FileScope& scope, std::string_view path) {
  auto file = open_scoped_regular_file(scope, path);
  if (!file) return std::unexpected(file.error());
  auto bytes = read_all(file->get());
  if (!bytes) return std::unexpected(path_failure("read", path, std::strerror(bytes.error())));
  return decode_utf8_text(*bytes);
}

std::expected<std::uint64_t, std::string> file_size(const FileScope& scope, std::string_view path) {
  auto file = open_scoped_regular_file(scope, path);
  if (!file) return std::unexpected(file.error());
  struct stat status {};
  if (::fstat(file->get(), &status) != 0) return std::unexpected(path_failure("read", path, std::strerror(errno)));
  return static_cast<std::uint64_t>(status.st_size);
}

// An existing file is truncated; a missing one is created only as a new file, never through a
// symlink that appeared since the path was resolved.
std::expected<void, std::string> write_text_file(const FileScope& scope, std::string_view path, std::string_view text) {
  auto resolved = scope.resolve(path, "write");
  if (!resolved) return std::unexpected(resolved.error());
  if (!resolved->below.empty()) return std::unexpected(path_failure("write", path, std::strerror(ENOENT)));
  int flags = O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (resolved->exists ? O_TRUNC : O_CREAT | O_EXCL);
  FileDescriptor file(::openat(resolved->folder.get(), resolved->entry.c_str(), flags, 0666));
  if (!file) return std::unexpected(path_failure("write", path, std::strerror(errno)));
  if (auto regular = require_regular_file(file.get(), "write", path); !regular) return std::unexpected(regular.error());
  if (int error = write_all(file.get(), text))
    return std::unexpected(path_failure("write", path, std::strerror(error)));
  if (auto closed = file.close(); !closed) return std::unexpected(path_failure("write", path, closed.error()));
  return {};
}

std::expected<bool, std::string> path_exists(const FileScope& scope, std::string_view path) {
  auto resolved = scope.resolve(path, "look up");
  if (!resolved) return std::unexpected(resolved.error());
  return resolved->exists;
}

// Each missing folder is made in the one above it and opened without following symlinks.
std::expected<void, std::string> create_folder(const FileScope& scope, std::string_view path) {
  auto resolved = scope.resolve(path, "create the folder");
  if (!resolved) return std::unexpected(resolved.error());
  FileDescriptor folder = std::move(resolved->folder);
  std::vector<std::string> names{resolved->entry};
  names.insert(names.end(), resolved->below.begin(), resolved->below.end());
  for (const std::string& name : names) {
    if (::mkdirat(folder.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(path_failure("create the folder", path, std::strerror(errno)));
    folder = FileDescriptor(::openat(folder.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(path_failure("create the folder", path, std::strerror(errno)));
  }
  return {};
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const FileScope& scope, std::string_view path) {
  auto resolved = scope.resolve(path, "list the folder");
  if (!resolved) return std::unexpected(resolved.error());
  int fd = ::openat(resolved->folder.get(), resolved->entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  Folder folder(fd < 0 ? nullptr : ::fdopendir(fd));
  if (!folder) {
    int error = errno;
    if (fd >= 0) ::close(fd);
    return std::unexpected(path_failure("list the folder", path, std::strerror(error)));
  }
  std::vector<FolderEntry> entries;
  errno = 0;
  while (const dirent* found = ::readdir(folder.get())) {
    std::string_view name = found->d_name;
    if (name != "." && name != "..") entries.push_back(folder_entry(::dirfd(folder.get()), found->d_name));
    errno = 0;
  }
  if (errno != 0) return std::unexpected(path_failure("list the folder", path, std::strerror(errno)));
  return entries;
}

}  // namespace parlevo
