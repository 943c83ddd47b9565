#include "engine/files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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
  auto file = create_output_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  if (int error = write_all(file->get(), bytes); error != 0) return std::unexpected(system_error_text(error));
  return file->close();
}

}  // namespace parlevo
