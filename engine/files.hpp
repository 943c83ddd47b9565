#pragma once
// Files as the engine opens them: descriptors that close themselves, and system error texts.
#include <expected>
#include <string>
#include <string_view>

namespace parlevo {

std::string system_error_text(int error);

// An open file descriptor, closed when it goes out of scope unless closed before.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Closes now; gives the system error text of a failed close (written data may be lost).
  [[nodiscard]] std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

// Gives 0 or the errno of the failed write.
int write_all(int fd, std::string_view bytes);
// Creates or truncates a file for writing; gives the system error text on failure.
[[nodiscard]] std::expected<FileDescriptor, std::string> create_output_file(const std::string& path);
// Writes bytes to a path whole (created or truncated).
[[nodiscard]] std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);

}  // namespace parlevo
