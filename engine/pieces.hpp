#pragma once
// Formatting records on all workers: pieces of consecutive records are formatted in parallel
// and appended in order, so the output equals that of one sequential loop. The pieces alive at
// once hold a bounded number of bytes, however many times the input the output is.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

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

// The records a piece may take: from `begin` on, before `end`, and no more once the piece holds
// `byte_budget` bytes. Records are never split, so a piece passes its budget by less than its last
// record, and an empty piece always takes one.
struct PieceRange {
  std::size_t begin = 0, end = 0, byte_budget = 0;

  bool takes(std::size_t record, const std::string& piece) const { return record < end && piece.size() < byte_budget; }
};

// One batch of pieces: their texts, the records planned for each and where each stopped.
struct PieceBatch {
  std::vector<std::string> texts;
  std::vector<PieceRange> ranges;
  std::vector<std::size_t> stops;
  std::size_t stop = 0;  // the first record after the pieces kept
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

// A writer that formats whole ranges, `append(std::string& piece, std::size_t begin, std::size_t end)`
// (one formatter run a piece, say), takes each piece's range whole; the planner still sizes
// ranges by the bytes per record it measures.
template <class AppendRecords>
auto piece_formatter(AppendRecords& append_records) {
  return [&append_records](std::string& piece, const PieceRange& range) -> std::size_t {
    if constexpr (std::is_invocable_v<AppendRecords&, std::string&, std::size_t, std::size_t>) {
      append_records(piece, range.begin, range.end);
      return range.end;
    } else {
      return append_records(piece, range);
    }
  };
}

// `append_records(std::string& piece, const PieceRange& range)` formats the records from
// range.begin on while range.takes(record, piece), and returns the first record it did not
// format; it runs on several threads at once, each call on its own piece.
template <class AppendRecords>
void append_records_in_pieces(std::size_t count, TextSink& out, AppendRecords&& given_append_records,
                              const PieceLimits& limits = {}) {
  auto append_records = piece_formatter(given_append_records);
  BatchPlanner planner(limits);
  auto format = [&](PieceBatch& batch, std::size_t start) {
    planner.plan(start, count, batch);
    tbb::parallel_for(std::size_t{0}, batch.ranges.size(), [&](std::size_t p) {
      planner.reuse(batch.texts[p]);
      batch.stops[p] = append_records(batch.texts[p], batch.ranges[p]);
    });
    planner.learn(batch);
  };
  // While one batch goes to the file (at the speed of the file), the workers format the next;
  // the batch written before comes back from the sink with its buffers for reuse.
  PieceBatch ready, next;
  if (count > 0) format(ready, 0);
  while (!ready.texts.empty()) {
    std::size_t start = ready.stop;
    tbb::task_group formatting;
    if (start < count) formatting.run([&, start] { format(next, start); });
    out.hand_off(ready.texts);  // gives back the pieces written before
    formatting.wait();
    if (start == count) break;
    std::swap(ready, next);
  }
}

}  // namespace parlevo
