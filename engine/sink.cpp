#include "engine/sink.hpp"

#include <utility>

#include "engine/failures.hpp"

namespace parlevo {

ByteDestination file_destination(int fd) {
  return [fd](std::string_view bytes) -> std::expected<void, std::string> {
    if (int error = write_all(fd, bytes); error != 0) return std::unexpected(system_error_text(error));
    return {};
  };
}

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

std::optional<std::string> BackgroundJob::take_failure() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
  if (!failure_) return std::nullopt;
  return failure_text(std::exchange(failure_, nullptr));
}

void BackgroundJob::run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (changed_.wait(lock, stop, [&] { return busy_; })) {
    lock.unlock();
    std::exception_ptr failure;
    try {
      job_();
    } catch (...) {  // ends the thread otherwise, and the process with it
      failure = std::current_exception();
    }
    lock.lock();
    if (failure && !failure_) failure_ = std::move(failure);
    busy_ = false;
    changed_.notify_all();
  }
}

TextSink::~TextSink() {
  if (writer_) writer_->wait();
  if (observing_) observing_->wait();
}

void TextSink::wait_for_write() {
  std::optional<std::string> failed;
  if (writer_) failed = writer_->take_failure();
  if (observing_)
    if (auto observer_failed = observing_->take_failure(); !failed) failed = std::move(observer_failed);
  if (!error_) error_ = std::move(pending_error_);
  if (!error_) error_ = std::move(failed);
  pending_error_.reset();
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
  if (error_ || writing_.empty()) return;
  if (!writer_) writer_ = std::make_unique<BackgroundJob>();
  writer_->start([this] {
    for (std::string_view bytes : writing_)
      if (auto written = destination_(bytes); !written) {
        pending_error_ = std::move(written.error());
        break;
      }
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
  if (!destination_) {
    for (const std::string& piece : pieces) buffer_.append(piece);
    return;
  }
  write_in_background(&pieces);
}

std::expected<void, std::string> TextSink::finish() {
  if (destination_) {
    flush();
    wait_for_write();
  }
  if (error_) return std::unexpected(*error_);
  return {};
}

}  // namespace parlevo
