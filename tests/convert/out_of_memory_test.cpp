// Memory that runs out in the middle of a conversion, wherever that happens (inside a C library's
// callback, while a destructor closes a file, on a background thread), ends it with the answer
// "Not enough memory to convert this file", never with std::terminate.
//
// This binary replaces the global operator new: once armed, every allocation of at least
// FAILING_BYTES fails from the chosen one on, as under an address-space limit, where small
// requests still find room in the heap and large ones do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "convert/conversion.hpp"
#include "convert/formats.hpp"
#include "engine/failures.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr std::size_t FAILING_BYTES = 64;
constexpr long NEVER = -1;

std::atomic<long> large_allocations_left = NEVER;  // NEVER: not armed
std::atomic<long> large_allocations_seen = 0;

// Fails the large allocations from the `after`-th on while alive (NEVER: only counts them).
class FailingAllocations {
 public:
  explicit FailingAllocations(long after) {
    large_allocations_seen = 0;
    large_allocations_left = after == NEVER ? (1L << 62) : after;
  }
  ~FailingAllocations() { large_allocations_left = NEVER; }
  long seen() const { return large_allocations_seen; }
};

}  // namespace

// The sanitizers bring their own allocator.
#ifndef PARLEVO_SANITIZED
namespace {

bool refuses(std::size_t bytes) {
  if (bytes < FAILING_BYTES || large_allocations_left.load(std::memory_order_relaxed) == NEVER) return false;
  ++large_allocations_seen;
  return large_allocations_left.fetch_sub(1) <= 0;
}

}  // namespace

void* operator new(std::size_t bytes) {
  if (refuses(bytes)) throw std::bad_alloc();
  if (void* memory = std::malloc(bytes ? bytes : 1)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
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

}  // namespace

TEST(out_of_memory, every_label_answers_wherever_memory_runs_out) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers replace the allocator this test fails";
#endif
  TempDir dir;
  const std::optional<std::string> input = dir.write("chat.json", chat_export());
  constexpr long MOST_TRIALS = 64;
  for (const FormatRow& row : format_table()) {
    if (row.kind == WriterKind::Bridge) continue;  // its companion is a process of its own
    ConvertOptions options;
    options.format = std::string(row.label);
    options.filter = "All Data";
    std::string dest = dir.path("out." + std::string(row.extension));
    long total = 0;
    {
      FailingAllocations counting(NEVER);
      auto whole = run_conversion(input, std::nullopt, options, dest);
      total = counting.seen();
      ASSERT_TRUE(whole) << row.label << ": " << whole.error();
    }
    long trials = std::min(total, MOST_TRIALS);
    for (long trial = 0; trial < trials; ++trial) {
      long after = total * trial / trials;
      SCOPED_TRACE(std::string(row.label) + ", failing from large allocation " + std::to_string(after) + " of " +
                   std::to_string(total));
      std::expected<std::string, std::string> answer;
      {
        FailingAllocations failing(after);
        answer = run_conversion(input, std::nullopt, options, dest);
      }
      if (!answer) {
        EXPECT_EQ(answer.error(), OUT_OF_MEMORY_TEXT);
      }
      EXPECT_FALSE(has_temporary_file(dir));
    }
    // Nothing of a failed conversion (a lock, a worker) stands in the way of the next one.
    auto after_failures = run_conversion(input, std::nullopt, options, dest);
    EXPECT_TRUE(after_failures) << row.label << ": " << after_failures.error();
  }
}
