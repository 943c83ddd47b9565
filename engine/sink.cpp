#include "engine/sink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace parlevo {

std::string system_error_text(int error) { return std::strerror(error); }

namespace {

// Gives 0 or the errno of the failed write.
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

}  // namespace

void TextSink::wait_for_write() {
  if (!pending_.valid()) return;
  int error = pending_.get();
  if (error_ == 0) error_ = error;
}

void TextSink::flush() {
  wait_for_write();
  buffer_.swap(writing_);
  buffer_.clear();
  buffer_.reserve(threshold_ + threshold_ / 4);
  if (error_ != 0) return;
  pending_ = std::async(std::launch::async, [this] {
    // The observer reads the same bytes while they are being written.
    std::future<void> observed;
    if (observer_ && !writing_.empty())
      observed = std::async(std::launch::async, [this] { observer_(writing_); });
    int error = write_all(fd_, writing_);
    if (observed.valid()) observed.get();
    return error;
  });
}

std::expected<void, std::string> TextSink::finish() {
  if (fd_ >= 0) {
    flush();
    wait_for_write();
  }
  if (error_ != 0) return std::unexpected(system_error_text(error_));
  return {};
}

std::expected<int, std::string> create_output_file(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  return fd;
}

std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes) {
  auto fd = create_output_file(path);
  if (!fd) return std::unexpected(std::move(fd.error()));
  int error = write_all(*fd, bytes);
  if (::close(*fd) != 0 && error == 0) error = errno;
  if (error != 0) return std::unexpected(system_error_text(error));
  return {};
}

}  // namespace parlevo
