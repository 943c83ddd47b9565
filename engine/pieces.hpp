#pragma once
// Formatting records on all workers: pieces of consecutive records are formatted in parallel
// and appended in order, so the output equals that of one sequential loop. The pieces alive at
// once hold a bounded number of bytes, however many times the input the output is.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "engine/failures.hpp"
#include "engine/sink.hpp"

namespace parlevo {

inline constexpr std::size_t RECORDS_PER_PIECE = 2048;
// Bytes of formatted pieces alive at once: the batch being formatted, the one being written
// and the written one kept for reuse, a third each.
inline constexpr std::size_t PIECE_BYTES_IN_FLIGHT = std::size_t{64} << 20;

struct PieceLimits {
  std::size_t bytes_in_flight = PIECE_BYTES_IN_FLIGHT;
  std::size_t workers = 0;  // 0: those of the current task arena
};

// What formatting a piece gives: the first record it did not format, or why the records are
// refused (the text the conversion answers).
using PieceResult = std::expected<std::size_t, std::string>;

// The records a piece may take: from `begin` on, before `end`, and no more once the piece holds
// `byte_budget` bytes. Records are never split, so a piece passes its budget by less than its last
// record, and an empty piece always takes one.
struct PieceRange {
  std::size_t begin = 0, end = 0, byte_budget = 0;

  bool takes(std::size_t record, const std::string& piece) const { return record < end && piece.size() < byte_budget; }

  // Formats the records the piece takes, one `append_record(record)` each; that gives nothing,
  // or a std::expected<void, std::string> whose error refuses the records.
  template <class AppendRecord>
  PieceResult each(const std::string& piece, AppendRecord&& append_record) const {
    std::size_t record = begin;
    for (; takes(record, piece); ++record) {
      if constexpr (std::is_void_v<std::invoke_result_t<AppendRecord&, std::size_t>>) {
        append_record(record);
      } else if (auto appended = append_record(record); !appended) {
        return std::unexpected(std::move(appended.error()));
      }
    }
    return record;
  }
};

// One batch of pieces: their texts, the records planned for each and where each stopped.
struct PieceBatch {
  std::vector<std::string> texts;
  std::vector<PieceRange> ranges;
  std::vector<std::size_t> stops;
  std::size_t stop = 0;  // the first record after the pieces kept
  // The refusal of the first piece, in record order, that refused; pieces after it are skipped.
  std::size_t refused_piece = SIZE_MAX;
  std::string refusal;
};

// Cuts the records into batches whose bytes follow the bytes per record measured so far: a
// batch of small records has many records a piece, one of large records few pieces of one record.
class BatchPlanner {
 public:
  explicit BatchPlanner(const PieceLimits& limits);

  // Plans the pieces of the batch from record `start` of `count`.
  void plan(std::size_t start, std::size_t count, PieceBatch& batch) const;
  // Empties a piece for reuse, giving back a buffer grown far past the budget by a large record.
  void reuse(std::string& text) const;
  // Learns the bytes per record from a formatted batch and keeps its pieces up to the first one
  // that stopped at its budget: those after it do not follow on from it.
  void learn(PieceBatch& batch);

 private:
  std::size_t batch_budget_, piece_budget_, max_pieces_;
  std::size_t bytes_per_record_ = 0;  // 0: nothing formatted yet
};

inline BatchPlanner::BatchPlanner(const PieceLimits& limits)
    : batch_budget_(std::max<std::size_t>(limits.bytes_in_flight / 3, 1)),
      max_pieces_(
          4 * (limits.workers ? limits.workers : static_cast<std::size_t>(tbb::this_task_arena::max_concurrency()))) {
  piece_budget_ = std::max<std::size_t>(batch_budget_ / max_pieces_, 1);
}

inline void BatchPlanner::plan(std::size_t start, std::size_t count, PieceBatch& batch) const {
  // Before anything is measured, one piece on its own finds out how large records are.
  std::size_t records_per_piece = RECORDS_PER_PIECE, pieces = 1;
  if (bytes_per_record_) {
    // Aiming at three quarters of the budget leaves room for records a little larger than measured.
    records_per_piece = std::clamp<std::size_t>(piece_budget_ / 4 * 3 / bytes_per_record_, 1, RECORDS_PER_PIECE);
    pieces = std::clamp<std::size_t>(batch_budget_ / (records_per_piece * bytes_per_record_), 1, max_pieces_);
  }
  batch.ranges.clear();
  for (std::size_t begin = start; begin < count && batch.ranges.size() < pieces; begin += records_per_piece)
    batch.ranges.push_back({begin, std::min(count, begin + records_per_piece), piece_budget_});
  batch.texts.resize(batch.ranges.size());
  batch.stops.assign(batch.ranges.size(), 0);
  batch.refused_piece = SIZE_MAX;
  batch.refusal.clear();
}

inline void BatchPlanner::reuse(std::string& text) const {
  if (text.capacity() > 2 * piece_budget_)
    std::string().swap(text);
  else
    text.clear();
}

inline void BatchPlanner::learn(PieceBatch& batch) {
  bytes_per_record_ = 1;
  std::size_t kept = batch.ranges.size();
  for (std::size_t p = 0; p < batch.ranges.size(); ++p) {
    const PieceRange& range = batch.ranges[p];
    if (batch.stops[p] <= range.begin || batch.stops[p] > range.end)
      throw std::logic_error("a piece must format records from its first on, within its range");
    std::size_t records = batch.stops[p] - range.begin;
    bytes_per_record_ = std::max(bytes_per_record_, (batch.texts[p].size() + records - 1) / records);
    if (batch.stops[p] < range.end && kept == batch.ranges.size()) kept = p + 1;
  }
  batch.texts.resize(kept);
  batch.stop = batch.stops[kept - 1];
}

// Formats the planned pieces of a batch on all workers. A refusal, or an exception a formatter
// raises (memory running out, say), ends the batch with its text; the first in record order wins.
template <class AppendRecords>
void format_batch(PieceBatch& batch, AppendRecords& append_records, const BatchPlanner& planner) {
  std::mutex refusing;
  std::atomic<std::size_t> refused_piece = SIZE_MAX;
  auto refuse = [&](std::size_t p, std::string text) {
    std::lock_guard lock(refusing);
    if (p >= refused_piece) return;
    refused_piece = p;
    batch.refusal = std::move(text);
  };
  tbb::parallel_for(std::size_t{0}, batch.ranges.size(), [&](std::size_t p) {
    if (p > refused_piece.load(std::memory_order_relaxed)) return;
    try {
      planner.reuse(batch.texts[p]);
      PieceResult stop = append_records(batch.texts[p], batch.ranges[p]);
      if (stop)
        batch.stops[p] = *stop;
      else
        refuse(p, std::move(stop.error()));
    } catch (...) {
      refuse(p, current_failure_text());
    }
  });
  batch.refused_piece = refused_piece;
}

// Formats `count` records into `out` on all workers, in pieces appended in order, so that the
// output equals that of one sequential loop. `append_records(std::string& piece, const
// PieceRange& range)` formats the records from range.begin on while range.takes(record, piece)
// (range.each does that loop) and gives a PieceResult; it runs on several threads at once, each
// call on its own piece. The first refusal in record order ends the formatting and is given back;
// what was handed to `out` before it is then to be discarded.
template <class AppendRecords>
[[nodiscard]] std::expected<void, std::string> append_records_in_pieces(std::size_t count, TextSink& out,
                                                                        AppendRecords&& append_records,
                                                                        const PieceLimits& limits = {}) {
  BatchPlanner planner(limits);
  auto format = [&](PieceBatch& batch, std::size_t start) {
    try {
      planner.plan(start, count, batch);
      format_batch(batch, append_records, planner);
      if (batch.refused_piece == SIZE_MAX) planner.learn(batch);
    } catch (...) {
      batch.refused_piece = 0;
      batch.refusal = current_failure_text();
    }
  };
  // While one batch goes to the file (at the speed of the file), the workers format the next;
  // the batch written before comes back from the sink with its buffers for reuse.
  PieceBatch ready, next;
  if (count > 0) format(ready, 0);
  while (ready.refused_piece == SIZE_MAX && !ready.texts.empty()) {
    std::size_t start = ready.stop;
    tbb::task_group formatting;
    if (start < count) formatting.run([&, start] { format(next, start); });
    out.hand_off(ready.texts);  // gives back the pieces written before
    formatting.wait();
    if (start == count) break;
    std::swap(ready, next);
  }
  if (ready.refused_piece != SIZE_MAX) return std::unexpected(std::move(ready.refusal));
  return {};
}

}  // namespace parlevo
