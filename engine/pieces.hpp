#pragma once
// Formatting records on all workers: pieces of consecutive records are formatted in parallel
// and appended in order, so the output equals that of one sequential loop.
#include <algorithm>
#include <string>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "engine/sink.hpp"

namespace parlevo {

inline constexpr std::size_t RECORDS_PER_PIECE = 2048;

// Records per piece for records of `record_bytes` each: pieces of about 1 MiB.
constexpr std::size_t pieces_of_bytes(std::size_t record_bytes) {
  return std::clamp<std::size_t>((std::size_t{1} << 20) / std::max<std::size_t>(record_bytes, 1), 1,
                                 RECORDS_PER_PIECE);
}

// `append_records(std::string& out, std::size_t begin, std::size_t end)` formats the records
// [begin, end) into `out`; it runs on several threads at once, each call on its own piece.
// Writers of large records pass fewer records per piece (pieces_of_bytes), so that the memory
// in flight stays bounded by bytes.
template <class AppendRecords>
void append_records_in_pieces(std::size_t count, TextSink& out, AppendRecords&& append_records,
                              std::size_t records_per_piece = RECORDS_PER_PIECE) {
  // Records go in batches, which bound the memory held by pieces not yet written. While one
  // batch goes to the file (at the speed of the file), the workers format the next.
  const std::size_t batch =
      records_per_piece * 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  auto format = [&](std::vector<std::string>& pieces, std::size_t start) {
    std::size_t stop = std::min(count, start + batch);
    pieces.resize((stop - start + records_per_piece - 1) / records_per_piece);
    tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
      std::size_t begin = start + p * records_per_piece;
      pieces[p].clear();
      append_records(pieces[p], begin, std::min(stop, begin + records_per_piece));
    });
  };
  // Three sets of pieces take turns: one formatted, one being written, one free. Pieces keep
  // their buffers from one batch to the next.
  std::vector<std::string> ready, next;
  if (count > 0) format(ready, 0);
  for (std::size_t start = 0; start < count; start += batch) {
    tbb::task_group formatting;
    if (start + batch < count) formatting.run([&] { format(next, start + batch); });
    out.hand_off(ready);  // gives back the pieces written before
    formatting.wait();
    ready.swap(next);
  }
}

}  // namespace parlevo
