#pragma once
// The output seam: a buffer that writers append to. Bound to a byte destination (a file, an
// archive entry, a compressor, a library's callback), it hands its content on whenever a writer
// commits a large enough piece, so outputs need not be held whole in memory; the destination
// takes the bytes in the background while the writer fills the next buffer.
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/files.hpp"

namespace parlevo {

// Where a sink's bytes go: called with every piece in order, one call at a time, on a thread
// of the sink's own; gives the error text of a failed write, after which nothing more comes.
using ByteDestination = std::function<std::expected<void, std::string>(std::string_view)>;

// Writes to an open file descriptor, which the caller keeps and closes.
ByteDestination file_destination(int fd);

// Sees every piece of bytes handed to the destination, in order, on a thread of its own while the
// piece is written.
using WriteObserver = std::function<void(std::string_view)>;
// Gives the observer of an output's bytes; called again, it starts observing afresh (for an
// output whose bytes were dropped and written anew).
using ObserverSource = std::function<WriteObserver()>;

// One thread that runs one job at a time, for work handed off again and again (a thread per
// job would cost a thread start every megabyte).
class BackgroundJob {
 public:
  BackgroundJob();
  BackgroundJob(const BackgroundJob&) = delete;
  BackgroundJob& operator=(const BackgroundJob&) = delete;
  ~BackgroundJob();  // waits for the running job

  // Starts `job` once the previous one has finished.
  void start(std::function<void()> job);
  void wait();
  // Waits, then gives the error text of a job that threw (memory running out, say) since the
  // last call, if one did.
  std::optional<std::string> take_failure();

 private:
  void run(std::stop_token stop);
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::function<void()> job_;
  bool busy_ = false;
  std::exception_ptr failure_;  // kept as thrown: making its text could fail on this thread
  std::jthread thread_;         // last: it starts once the members it reads exist
};

class TextSink {
 public:
  // How much text() gathers before it goes to the file (measured: with 2 MiB or more, a large
  // output took a third longer to write).
  static constexpr std::size_t WRITE_SIZE = std::size_t{1} << 20;

  TextSink() = default;  // keeps everything in text()
  explicit TextSink(ByteDestination destination, WriteObserver observer = {}, std::size_t threshold = WRITE_SIZE)
      : destination_(std::move(destination)), threshold_(threshold), observer_(std::move(observer)) {
    buffer_.reserve(threshold + threshold / 4);
  }
  TextSink(const TextSink&) = delete;
  TextSink& operator=(const TextSink&) = delete;
  ~TextSink();  // waits for the writes, without making error texts

  std::string& text() { return buffer_; }
  // Called by writers between pieces of output (after a record, say).
  void commit() {
    if (destination_ && buffer_.size() >= threshold_) flush();
  }
  // Hands whole pieces of output on after what text() holds, without copying them, and gives
  // back in `pieces` those of the previous hand-off, written and free for reuse.
  void hand_off(std::vector<std::string>& pieces);
  // Writes what is left; gives the error text of the first failed write.
  [[nodiscard]] std::expected<void, std::string> finish();

 private:
  void flush();
  void wait_for_write();
  // Waits for the previous write, then writes what text() holds and, when given, the pieces
  // (swapped with those written before) on the background threads.
  void write_in_background(std::vector<std::string>* pieces);
  std::string buffer_;
  // Being written in the background: the bytes of writing_text_ and writing_pieces_, in order.
  std::string writing_text_;
  std::vector<std::string> writing_pieces_;
  std::vector<std::string_view> writing_;
  ByteDestination destination_;  // none: everything stays in text()
  std::size_t threshold_ = 0;
  WriteObserver observer_;
  std::optional<std::string> error_;          // the first failed write's
  std::optional<std::string> pending_error_;  // set by the writing thread
  std::unique_ptr<BackgroundJob> writer_, observing_;
};

}  // namespace parlevo
