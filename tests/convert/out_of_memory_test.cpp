// Memory that runs out in the middle of a conversion, wherever that happens (inside a C library's
// callback, while a destructor closes a file, on a background thread), ends it with the answer
// "Not enough memory to convert this file", never with std::terminate or a crash.
//
// This binary replaces the global operator new and malloc with its kin: once armed, every
// allocation of at least FAILING_BYTES fails from the chosen one on, as under an address-space
// limit, where small requests still find room in the heap and large ones do not, and where a
// block just freed serves the next request of its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "convert/conversion.hpp"
#include "convert/formats.hpp"
#include "engine/failures.hpp"
#include "tests/support/records.hpp"
#include "tests/support/temp_dir.hpp"
#include "writers/internals.hpp"
#include "writers/writers.hpp"

namespace {

constexpr std::size_t FAILING_BYTES = 64;
constexpr long NEVER = -1;

std::atomic<long> large_allocations_left = NEVER;  // NEVER: not armed
std::atomic<long> large_allocations_seen = 0;
std::atomic<bool> c_allocations_fail = false;  // malloc and its kin too, not only operator new

// Fails the large allocations from the `after`-th on while alive (NEVER: only counts them);
// `c_too`: those of malloc and its kin as well as those of operator new.
class FailingAllocations {
 public:
  FailingAllocations(long after, bool c_too) {
    large_allocations_seen = 0;
    c_allocations_fail = c_too;
    large_allocations_left = after == NEVER ? (1L << 62) : after;
  }
  ~FailingAllocations() { large_allocations_left = NEVER; }
  long seen() const { return large_allocations_seen; }
};

}  // namespace

// The sanitizers bring their own allocator.
#ifndef PARLEVO_SANITIZED
#include <malloc.h>

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);
}

namespace {

thread_local std::size_t just_freed = 0;  // the usable bytes of the block this thread freed last

// The heap's size class of a request, or of a block by its usable bytes.
std::size_t size_class(std::size_t bytes) { return (bytes + 8 + 15) / 16; }

bool refuses(std::size_t bytes, bool from_new) {
  if (bytes < FAILING_BYTES || large_allocations_left.load(std::memory_order_relaxed) == NEVER) return false;
  if (!from_new && !c_allocations_fail.load(std::memory_order_relaxed)) return false;
  if (just_freed && size_class(bytes) == size_class(just_freed)) {
    just_freed = 0;  // that block takes the request: no new room is needed
    return false;
  }
  ++large_allocations_seen;
  return large_allocations_left.fetch_sub(1) <= 0;
}

void* refused() {
  errno = ENOMEM;
  return nullptr;
}

}  // namespace

extern "C" {
void* malloc(std::size_t bytes) noexcept { return refuses(bytes, false) ? refused() : __libc_malloc(bytes); }
void* calloc(std::size_t count, std::size_t bytes) noexcept {
  std::size_t total;
  if (__builtin_mul_overflow(count, bytes, &total)) return refused();
  return refuses(total, false) ? refused() : __libc_calloc(count, bytes);
}
void* realloc(void* memory, std::size_t bytes) noexcept {
  return refuses(bytes, false) ? refused() : __libc_realloc(memory, bytes);
}
void* memalign(std::size_t alignment, std::size_t bytes) noexcept {
  return refuses(bytes, false) ? refused() : __libc_memalign(alignment, bytes);
}
void* aligned_alloc(std::size_t alignment, std::size_t bytes) noexcept { return memalign(alignment, bytes); }
int posix_memalign(void** out, std::size_t alignment, std::size_t bytes) noexcept {
  void* memory = memalign(alignment, bytes);
  if (!memory) return ENOMEM;
  *out = memory;
  return 0;
}
void free(void* memory) noexcept {
  if (memory) just_freed = malloc_usable_size(memory);
  __libc_free(memory);
}
}

void* operator new(std::size_t bytes) {
  if (refuses(bytes, true)) throw std::bad_alloc();
  if (void* memory = __libc_malloc(bytes ? bytes : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, std::size_t) noexcept { free(memory); }
#endif

namespace {

using namespace parlevo;
using parlevo::testing::TempDir;
namespace fs = std::filesystem;

// Enough records that every output passes the sizes at which writers hand their bytes on.
std::string chat_export() {
  std::string json = "[";
  for (int i = 0; i < 6000; ++i) {
    if (i) json += ',';
    json += R"({"id":)" + std::to_string(i) + R"(,"sender":"user )" + std::to_string(i % 5) +
            R"(","timestamp":"2024-03-01T10:00:00Z","text":"message )" + std::to_string(i) +
            R"( of a chat that goes on and on, with words to fill the pages"})";
  }
  return json + "]";
}

bool has_temporary_file(const TempDir& dir) {
  for (const auto& entry : fs::directory_iterator(dir.root()))
    if (entry.path().filename().string().starts_with(".parlevo-")) return true;
  return false;
}

ConvertOptions options_for(const FormatRow& row) {
  ConvertOptions options;
  options.format = std::string(row.label);
  options.filter = "All Data";
  return options;
}

// Where the trials fail: spread over the whole conversion, and the last few allocations, which
// come after the output is written.
std::vector<long> failing_points(long total) {
  constexpr long MOST_SPREAD = 64, LAST = 3;
  std::vector<long> points;
  long spread = std::min(total, MOST_SPREAD);
  for (long trial = 0; trial < spread; ++trial) points.push_back(total * trial / spread);
  for (long last = std::max(0L, total - LAST); last < total; ++last) points.push_back(last);
  return points;
}

// Fontconfig, Cairo, Pango and HarfBuzz do not all survive a failed malloc yet: these labels
// fail operator new alone.
bool fails_c_allocations(const FormatRow& row) { return row.label != "PDF" && row.label != "XPS"; }

// The callbacks through which each label's C library calls back into our code, each guarded
// by keep_failure.
std::vector<std::string_view> guarded_callbacks(const FormatRow& row) {
  if (row.kind == WriterKind::Package) return {"write_archive"};
  if (row.kind == WriterKind::Database) return {"connect", "open_cursor", "column"};
  if (row.label == "YAML") return {"append_to_text"};
  if (row.label == "PDF") return {"write_to_sink"};
  return {};
}

// Watches the guarded callbacks named `watched`: counts their starts and, at start number
// `failing_at`, fails there as an allocation would.
std::atomic<const char*> watched = nullptr;
std::atomic<long> watched_starts = 0, failing_at = NEVER;

void watch_guarded_work(const char* callback) {
  std::string name = std::string("::") + watched.load() + "(";
  if (std::string_view(callback).find(name) == std::string_view::npos) return;
  if (watched_starts++ == failing_at) throw std::bad_alloc();
}

class WatchedCallback {
 public:
  WatchedCallback(const char* callback, long fail_at) {
    watched = callback;
    watched_starts = 0;
    failing_at = fail_at;
    guarded_work_watcher = watch_guarded_work;
  }
  ~WatchedCallback() { guarded_work_watcher = nullptr; }
  long starts() const { return watched_starts; }
};

}  // namespace

TEST(out_of_memory, every_label_answers_wherever_memory_runs_out) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers replace the allocator this test fails";
#endif
  TempDir dir;
  const std::optional<std::string> input = dir.write("chat.json", chat_export());
  for (const FormatRow& row : format_table()) {
    if (row.kind == WriterKind::Bridge) continue;  // its companion is a process of its own
    const ConvertOptions options = options_for(row);
    const bool c_too = fails_c_allocations(row);
    std::string dest = dir.path("out." + std::string(row.extension));
    long total = 0;
    {
      FailingAllocations counting(NEVER, c_too);
      auto whole = run_conversion(input, std::nullopt, options, dest);
      total = counting.seen();
      ASSERT_TRUE(whole) << row.label << ": " << whole.error();
    }
    // An existing database is written in place; any other output is new each time, so that a
    // failure answered once it is in place shows.
    const bool fresh = row.kind != WriterKind::Database;
    for (long after : failing_points(total)) {
      SCOPED_TRACE(std::string(row.label) + ", failing from large allocation " + std::to_string(after) + " of " +
                   std::to_string(total));
      if (fresh) fs::remove(dest);
      std::expected<std::string, std::string> answer;
      {
        FailingAllocations failing(after, c_too);
        answer = run_conversion(input, std::nullopt, options, dest);
      }
      if (!answer) {
        EXPECT_EQ(answer.error(), OUT_OF_MEMORY_TEXT);
        if (fresh) EXPECT_FALSE(fs::exists(dest)) << "a failure answered for an output in place";
      }
      EXPECT_FALSE(has_temporary_file(dir));
    }
    // Nothing of a failed conversion (a lock, a worker) stands in the way of the next one.
    auto after_failures = run_conversion(input, std::nullopt, options, dest);
    EXPECT_TRUE(after_failures) << row.label << ": " << after_failures.error();
  }
}

// Memory running out inside a C library's callback reaches the answer through the library's own
// error path; the failure is made halfway through the callback's calls.
TEST(out_of_memory, every_guarded_callback_answers_a_failure_inside_it) {
  TempDir dir;
  const std::optional<std::string> input = dir.write("chat.json", chat_export());
  for (const FormatRow& row : format_table()) {
    const ConvertOptions options = options_for(row);
    std::string dest = dir.path("out." + std::string(row.extension));
    for (std::string_view callback : guarded_callbacks(row)) {
      SCOPED_TRACE(std::string(row.label) + ", inside " + std::string(callback));
      const std::string name(callback);
      long starts = 0;
      {
        WatchedCallback counting(name.c_str(), NEVER);
        auto whole = run_conversion(input, std::nullopt, options, dest);
        ASSERT_TRUE(whole) << whole.error();
        starts = counting.starts();
      }
      EXPECT_GT(starts, 0) << "the conversion never passed through this guard";
      if (starts == 0) continue;
      std::expected<std::string, std::string> answer;
      {
        WatchedCallback failing(name.c_str(), starts / 2);
        answer = run_conversion(input, std::nullopt, options, dest);
        EXPECT_GT(failing.starts(), starts / 2);
      }
      ASSERT_FALSE(answer) << answer.value();
      EXPECT_EQ(answer.error(), OUT_OF_MEMORY_TEXT);
      EXPECT_FALSE(has_temporary_file(dir));
    }
  }
}

// libbson ends the process on a null allocation: its allocator throws instead, through the
// library, and the exception arrives whole on our side.
TEST(out_of_memory, libbson_running_out_throws_through_it) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers replace the allocator this test fails";
#endif
  RecordList records = parlevo::testing::records_with_members(R"([{"text": "hello"}])");
  ASSERT_EQ(records.size(), 1u);
  FailingAllocations failing(0, true);
  EXPECT_THROW((void)record_to_bson(records[0]), std::bad_alloc);
}
