#include "engine/files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace parlevo {

std::string system_error_text(int error) { return std::strerror(error); }

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> FileDescriptor::close() {
  if (fd_ < 0) return {};
  int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) return std::unexpected(system_error_text(errno));
  return {};
}

int write_all(int fd, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

std::expected<FileDescriptor, std::string> create_output_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return FileDescriptor(fd);
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  auto file = ReplacementFile::create(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (int error = write_all(file->fd(), bytes); error != 0) return std::unexpected(system_error_text(error));
  return file->commit();
}

bool holds_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::optional<std::string> refuse_replacing(const std::string& path, unsigned mode) {
  if (S_ISDIR(mode)) return system_error_text(EISDIR);
  if (!S_ISREG(mode)) return "Not a regular file: " + path;
  return std::nullopt;
}

namespace {

// The file that writing to `path` would change: the target of a symlink, else the path itself.
std::string written_path(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  struct stat link {};
  if (resolved && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) return resolved.get();
  return path;
}

std::string folder_of(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string random_suffix() {
  unsigned char bytes[8];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes))
    for (unsigned char& byte : bytes) byte = static_cast<unsigned char>(std::rand());
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) out += {DIGITS[byte >> 4], DIGITS[byte & 15]};
  return out;
}

// A new file of a name nobody else uses, in the folder; the umask applies as to any new file.
std::expected<std::pair<FileDescriptor, std::string>, std::string> create_unique_file(const std::string& folder,
                                                                                      std::string_view extension) {
  for (;;) {
    std::string name = folder + "/.parlevo-" + random_suffix() + ".tmp" + std::string(extension);
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) return std::pair{FileDescriptor(fd), std::move(name)};
    if (errno != EEXIST) return std::unexpected(system_error_text(errno));
  }
}

// The temporary files not yet renamed into place. Renames happen under the lock, so an output
// is either in place or removed, never both or neither.
struct UnfinishedOutputs {
  std::mutex lock;
  std::set<std::string> temporaries;
  bool closed = false;
  std::function<void(const std::string&)> started;
};

UnfinishedOutputs& unfinished() {
  static auto* outputs = new UnfinishedOutputs;  // never destroyed: workers may outlive exit
  return *outputs;
}

constexpr std::string_view CLOSING_TEXT = "The application is closing; the output was not written";

void forget_temporary(const std::string& temporary) {
  auto& outputs = unfinished();
  std::scoped_lock hold(outputs.lock);
  outputs.temporaries.erase(temporary);
}

// Renames unless `to` exists: false then. Where the file system has no such rename, a hard link
// does the same.
std::expected<bool, std::string> rename_without_replacing(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if ((errno == EINVAL || errno == ENOSYS) && ::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return true;
  }
  if (errno == EEXIST) return false;
  return std::unexpected(system_error_text(errno));
}

// Makes the rename itself durable.
void sync_folder(const std::string& folder) {
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) ::fsync(dir.get());
}

}  // namespace

std::expected<ReplacementFile, std::string> ReplacementFile::create(const std::string& path,
                                                                    std::string_view extension) {
  if (holds_nul(path)) return std::unexpected(std::string(NUL_PATH_TEXT));
  std::string target = written_path(path);
  struct stat existing {};
  bool exists = ::stat(target.c_str(), &existing) == 0;
  if (exists)
    if (auto refused = refuse_replacing(path, existing.st_mode)) return std::unexpected(std::move(*refused));
  auto& outputs = unfinished();
  std::unique_lock hold(outputs.lock);
  if (outputs.closed) return std::unexpected(std::string(CLOSING_TEXT));
  auto created = create_unique_file(folder_of(target), extension);
  if (!created) return std::unexpected(std::move(created.error()));
  try {
    outputs.temporaries.insert(created->second);
  } catch (...) {  // out of memory: no file is left that nothing would remove
    ::unlink(created->second.c_str());
    throw;
  }
  auto started = outputs.started;
  hold.unlock();
  // A replaced file keeps its permissions, as it would when overwritten in place.
  if (exists) (void)::fchmod(created->first.get(), existing.st_mode & 07777);
  ReplacementFile file(std::move(created->first), std::move(target), std::move(created->second));
  if (started) started(path);
  return file;
}

ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : file_(std::move(other.file_)),
      target_(std::move(other.target_)),
      temporary_(std::exchange(other.temporary_, {})) {}

ReplacementFile::~ReplacementFile() {
  if (temporary_.empty()) return;
  (void)file_.close();
  ::unlink(temporary_.c_str());
  forget_temporary(temporary_);
}

void ReplacementFile::leave_to_program() {
  (void)file_.close();
  ::unlink(temporary_.c_str());
}

std::expected<void, std::string> ReplacementFile::sync_and_close() {
  // A file a program wrote is opened again to be synced; one it did not write fails here.
  if (!file_) file_ = FileDescriptor(::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file_) return std::unexpected(system_error_text(errno));
  if (::fsync(file_.get()) != 0 && errno != EINVAL) return std::unexpected(system_error_text(errno));
  return file_.close();
}

// Moves the temporary file into place under the lock that ending the application takes, so an
// output is either in place or removed, never both or neither.
template <class Rename>
std::expected<bool, std::string> ReplacementFile::place(Rename rename) {
  if (auto closed = sync_and_close(); !closed) return std::unexpected(std::move(closed.error()));
  // Taken before the rename: after it, running out of memory must not fail a file in place.
  std::string folder = folder_of(target_);
  {
    auto& outputs = unfinished();
    std::scoped_lock hold(outputs.lock);
    if (outputs.closed) return std::unexpected(std::string(CLOSING_TEXT));
    auto placed = rename(temporary_, target_);
    if (!placed || !*placed) return placed;
    outputs.temporaries.erase(temporary_);
  }
  temporary_.clear();
  // The new file is complete and in place by now; a folder that cannot be synced changes nothing.
  sync_folder(folder);
  return true;
}

std::expected<void, std::string> ReplacementFile::commit() {
  auto placed = place([](const std::string& from, const std::string& to) -> std::expected<bool, std::string> {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(system_error_text(errno));
    return true;
  });
  if (!placed) return std::unexpected(std::move(placed.error()));
  return {};
}

void remove_unfinished_outputs() {
  auto& outputs = unfinished();
  std::scoped_lock hold(outputs.lock);
  outputs.closed = true;
  for (const std::string& temporary : outputs.temporaries) {
    ::unlink(temporary.c_str());
    // A new SQLite database keeps its rollback journal beside it while a transaction runs.
    ::unlink((temporary + "-journal").c_str());
  }
  outputs.temporaries.clear();
}

void set_output_started_hook(std::function<void(const std::string& destination)> hook) {
  auto& outputs = unfinished();
  std::scoped_lock hold(outputs.lock);
  outputs.started = std::move(hook);
}

std::expected<bool, std::string> ReplacementFile::commit_without_replacing() { return place(rename_without_replacing); }

std::string resolved_path(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path resolved = fs::absolute(path, error);
  if (error) return path;
  // As many links as the system follows in one path.
  for (int links = 0; links < 40; ++links) {
    fs::path folder = fs::weakly_canonical(resolved.parent_path(), error);
    if (error) break;
    resolved = folder / resolved.filename();
    if (!fs::is_symlink(resolved, error)) break;
    fs::path target = fs::read_symlink(resolved, error);
    if (error) break;
    resolved = folder / target;  // an absolute target replaces the folder
  }
  return resolved.string();
}

}  // namespace parlevo
