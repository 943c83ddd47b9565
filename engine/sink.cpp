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

BackgroundJob::BackgroundJob() : thread_([this](std::stop_token stop) { run(stop); }) {}

BackgroundJob::~BackgroundJob() { wait(); }

void BackgroundJob::start(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  job_ = std::move(job);
  busy_ = true;
  changed_.notify_all();
}

void BackgroundJob::wait() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
}

void BackgroundJob::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop, [&] { return busy_; })) {
    lock.unlock();
    job_();
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}

void TextSink::wait_for_write() {
  if (writer_) writer_->wait();
  if (observing_) observing_->wait();
  if (error_ == 0) error_ = pending_error_;
}

void TextSink::write_in_background(std::vector<std::string>* pieces) {
  wait_for_write();
  writing_text_.swap(buffer_);
  buffer_.clear();
  buffer_.reserve(threshold_ + threshold_ / 4);
  writing_.clear();
  if (!writing_text_.empty()) writing_.push_back(writing_text_);
  if (pieces) {
    writing_pieces_.swap(*pieces);
    for (const std::string& piece : writing_pieces_)
      if (!piece.empty()) writing_.push_back(piece);
  }
  if (error_ != 0 || writing_.empty()) return;
  if (!writer_) writer_ = std::make_unique<BackgroundJob>();
  writer_->start([this] {
    for (std::string_view bytes : writing_)
      if ((pending_error_ = write_all(fd_, bytes)) != 0) break;
  });
  if (observer_) {
    // The observer reads the same bytes while they are being written.
    if (!observing_) observing_ = std::make_unique<BackgroundJob>();
    observing_->start([this] {
      for (std::string_view bytes : writing_) observer_(bytes);
    });
  }
}

void TextSink::flush() { write_in_background(nullptr); }

void TextSink::hand_off(std::vector<std::string>& pieces) {
  if (fd_ < 0) {
    for (const std::string& piece : pieces) buffer_.append(piece);
    return;
  }
  write_in_background(&pieces);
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
