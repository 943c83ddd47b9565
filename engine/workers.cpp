#include "engine/workers.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>

namespace parlevo {

namespace {

// The stack the scheduler gives each of its threads on 64-bit systems.
constexpr std::size_t WORKER_STACK_BYTES = std::size_t{4} << 20;

// Threads that wait until released, all alive at once, as the scheduler's would be.
class WaitingThreads {
 public:
  ~WaitingThreads() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_changed_.notify_all();
    for (pthread_t thread : threads_) pthread_join(thread, nullptr);
  }

  bool start_one() {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
    pthread_t thread;
    bool started = pthread_create(&thread, &attributes, &WaitingThreads::wait, this) == 0;
    pthread_attr_destroy(&attributes);
    if (started) threads_.push_back(thread);
    return started;
  }

 private:
  static void* wait(void* self) {
    auto* threads = static_cast<WaitingThreads*>(self);
    std::unique_lock lock(threads->mutex_);
    threads->released_changed_.wait(lock, [threads] { return threads->released_; });
    return nullptr;
  }

  std::mutex mutex_;
  std::condition_variable released_changed_;
  bool released_ = false;
  std::vector<pthread_t> threads_;
};

// How many of `wanted` threads besides this one the system lets run at once.
std::size_t startable_threads(std::size_t wanted) {
  WaitingThreads threads;
  std::size_t started = 0;
  while (started < wanted && threads.start_one()) ++started;
  return started;
}

// Runs one task on each of `count` threads at once, which makes the scheduler start them; gives
// up waiting for the last ones after a while, as the scheduler decides what runs where.
void meet_every_worker(std::size_t count) {
  std::atomic<std::size_t> arrived = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  tbb::parallel_for(
      std::size_t{0}, count,
      [&](std::size_t) {
        ++arrived;
        while (arrived.load() < count && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      },
      tbb::static_partitioner());
}

// A worker that finds no memory as it starts ends the process inside the scheduler, where
// nothing can answer. The room the starts take is made sure of here first, where its lack is
// an answer and the next conversion tries again; freed, it is room for them again.
void check_worker_start_room(std::size_t threads) {
  constexpr std::size_t WORKER_START_BYTES = std::size_t{64} << 10;
  std::unique_ptr<char[]> room(new char[threads * WORKER_START_BYTES]);
  static_cast<volatile char*>(room.get())[0] = 0;  // kept, so that it is not optimised away
}

std::size_t start_all() {
  const auto cores = static_cast<std::size_t>(tbb::info::default_concurrency());
  std::size_t threads = 1 + startable_threads(cores - 1);
  check_worker_start_room(threads);
  static std::optional<tbb::global_control> limit;
  limit.emplace(tbb::global_control::max_allowed_parallelism, threads);
  meet_every_worker(threads);
  return threads;
}

}  // namespace

std::optional<std::size_t> address_space_left() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  std::size_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  std::size_t used = pages * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return limit.rlim_cur > used ? limit.rlim_cur - used : 0;
}

std::size_t start_workers() {
  static const std::size_t threads = start_all();
  return threads;
}

}  // namespace parlevo
