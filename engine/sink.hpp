#pragma once
// An output buffer that writers append to. Bound to a file, it hands its content to the file
// whenever a writer commits a large enough piece, so outputs need not be held whole in memory;
// the file is written in the background while the writer fills the next buffer.
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <string>
#include <string_view>

namespace parlevo {

// Sees every piece of bytes after it reached the file, in order (on the writing thread).
using WriteObserver = std::function<void(std::string_view)>;

class TextSink {
 public:
  TextSink() = default;  // keeps everything in text()
  explicit TextSink(int fd, WriteObserver observer = {}, std::size_t threshold = 8 << 20)
      : fd_(fd), threshold_(threshold), observer_(std::move(observer)) {
    buffer_.reserve(threshold + threshold / 4);
  }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  ~TextSink() { wait_for_write(); }

  std::string& text() { return buffer_; }
  // Called by writers between pieces of output (after a record, say).
  void commit() {
    if (fd_ >= 0 && buffer_.size() >= threshold_) flush();
  }
  // Writes what is left; gives the system error text of the first failed write.
  [[nodiscard]] std::expected<void, std::string> finish();

 private:
  void flush();
  void wait_for_write();
  std::string buffer_;
  std::string writing_;       // handed to the file in the background
  std::future<int> pending_;  // the errno of that write, or 0
  int fd_ = -1;
  std::size_t threshold_ = 0;
  WriteObserver observer_;
  int error_ = 0;
};

// Creates or truncates a file for writing; gives the system error text on failure.
[[nodiscard]] std::expected<int, std::string> create_output_file(const std::string& path);
// Writes bytes to a path whole (created or truncated).
[[nodiscard]] std::expected<void, std::string> write_file(const std::string& path, std::string_view bytes);
std::string system_error_text(int error);

}  // namespace parlevo
