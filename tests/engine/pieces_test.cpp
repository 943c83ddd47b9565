#include "engine/pieces.hpp"

#include <malloc.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

using namespace parlevo;

// This test program counts the heap bytes alive, to see how much formatting holds at once.
namespace {

std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void note_allocation(std::size_t bytes) {
  std::size_t now = live_bytes.fetch_add(bytes) + bytes;
  std::size_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

}  // namespace

// Kept out of line: inlined into a vector's destructor, they make the compiler warn of a free()
// of memory from new, which here comes from malloc().
[[gnu::noinline]] void* operator new(std::size_t size) {
  void* memory = std::malloc(size ? size : 1);
  if (!memory) throw std::bad_alloc();
  note_allocation(malloc_usable_size(memory));
  return memory;
}

[[gnu::noinline]] void operator delete(void* memory) noexcept {
  if (!memory) return;
  live_bytes.fetch_sub(malloc_usable_size(memory));
  std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept { operator delete(memory); }

namespace {

// Record r formats to record_size(r) bytes: its letter, repeated, and a line feed.
using RecordSize = std::function<std::size_t(std::size_t)>;

char letter_of(std::size_t record) { return static_cast<char>('a' + record % 26); }

// Checks the bytes as they reach the destination against the records in order, keeping none.
struct OrderedRecords {
  const RecordSize& record_size;
  std::size_t record = 0, offset = 0, mismatches = 0;

  void take(std::string_view bytes) {
    for (char c : bytes) {
      std::size_t size = record_size(record);
      if (c != (offset + 1 == size ? '\n' : letter_of(record))) ++mismatches;
      if (++offset == size) ++record, offset = 0;
    }
  }
};

struct Shape {
  const char* name;
  std::size_t count;
  RecordSize record_size;
};

constexpr std::size_t KIB = 1024, MIB = 1024 * KIB;
constexpr PieceLimits SMALL_LIMITS{.bytes_in_flight = MIB, .workers = 4};

// Small and large records in runs, so that pieces planned for small ones meet large ones.
std::size_t mixed_size(std::size_t r) {
  if (r / 700 % 2 == 0) return 20;
  return r % 7 == 0 ? 40 * KIB : 2 * KIB;
}

}  // namespace

TEST(append_records_in_pieces, holds_a_bounded_number_of_bytes_and_keeps_the_order) {
  const std::vector<Shape> shapes = {
      {"records_many_times_the_limit_in_total", 4000, [](std::size_t) { return 8 * KIB; }},
      {"records_of_very_different_sizes", 10000, mixed_size},
      {"one_record_larger_than_the_limit", 20001,
       [](std::size_t r) { return r == 10000 ? 8 * MIB : std::size_t{1000}; }},
      {"a_few_small_records", 3, [](std::size_t r) { return r + 1; }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    std::size_t total = 0, largest = 0;
    for (std::size_t r = 0; r < shape.count; ++r) {
      total += shape.record_size(r);
      largest = std::max(largest, shape.record_size(r));
    }
    OrderedRecords received{shape.record_size};
    std::size_t before = live_bytes.load();
    peak_bytes = before;
    {
      TextSink sink(
          [&](std::string_view bytes) -> std::expected<void, std::string> {
            received.take(bytes);
            return {};
          },
          {}, 4 * KIB);
      auto formatted = append_records_in_pieces(
          shape.count, sink,
          [&](std::string& piece, const PieceRange& range) {
            return range.each(piece, [&](std::size_t r) {
              piece.append(shape.record_size(r) - 1, letter_of(r));
              piece.push_back('\n');
            });
          },
          SMALL_LIMITS);
      ASSERT_TRUE(formatted) << formatted.error();
      ASSERT_TRUE(sink.finish());
    }
    EXPECT_EQ(received.record, shape.count);
    EXPECT_EQ(received.offset, 0u);
    EXPECT_EQ(received.mismatches, 0u);
    // Buffers grow by doubling, so they may hold up to twice their bytes, and three times while one
    // moves; the rest is the sink's small buffers and the bookkeeping of the pieces.
    std::size_t held = peak_bytes.load() - before;
    EXPECT_LE(held, 2 * SMALL_LIMITS.bytes_in_flight + 3 * largest + 64 * KIB) << "output " << total;
  }
}

struct RefusalCase {
  const char* name;
  std::function<PieceResult(std::string&, const PieceRange&)> append_records;
  std::string_view refusal;
};

// Refuses records 30,000 and 60,000 (two batches apart) with their number.
PieceResult refuse_two_records(std::string& piece, const PieceRange& range) {
  return range.each(piece, [&](std::size_t r) -> std::expected<void, std::string> {
    if (r == 30000 || r == 60000) return std::unexpected("record " + std::to_string(r));
    piece.append("record\n");
    return {};
  });
}

PieceResult throw_at(std::string& piece, const PieceRange& range, auto exception) {
  return range.each(piece, [&](std::size_t r) {
    if (r == 40000) throw exception;
    piece.append("record\n");
  });
}

TEST(append_records_in_pieces, gives_the_first_refusal_in_record_order_and_stops_formatting) {
  const RefusalCase cases[] = {
      {"a_refusal", refuse_two_records, "record 30000"},
      {"memory_running_out_in_a_worker",
       [](std::string& piece, const PieceRange& range) { return throw_at(piece, range, std::bad_alloc()); },
       OUT_OF_MEMORY_TEXT},
      {"another_exception_in_a_worker",
       [](std::string& piece, const PieceRange& range) {
         return throw_at(piece, range, std::runtime_error("no thread"));
       },
       "Conversion failed: no thread"},
      {"a_piece_that_formats_nothing", [](std::string&, const PieceRange& range) -> PieceResult { return range.begin; },
       "Conversion failed: a piece must format records from its first on, within its range"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 5; ++round) {
      std::atomic<std::size_t> calls = 0;
      TextSink sink([](std::string_view) -> std::expected<void, std::string> { return {}; });
      auto formatted = append_records_in_pieces(
          1000000, sink,
          [&](std::string& piece, const PieceRange& range) {
            ++calls;
            return c.append_records(piece, range);
          },
          SMALL_LIMITS);
      ASSERT_FALSE(formatted);
      EXPECT_EQ(formatted.error(), c.refusal);
      // The pieces of at most two batches past the refusal ran, not the million records.
      EXPECT_LT(calls.load(), 1000u);
    }
  }
}
