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

// `append_records(std::string& out, std::size_t begin, std::size_t end)` formats the records
// [begin, end) into `out`; it runs on several threads at once, each call on its own piece.
template <class AppendRecords>
void append_records_in_pieces(std::size_t count, TextSink& out, AppendRecords&& append_records) {
  // Records go in batches, which bound the memory held by pieces not yet written. While one
  // batch goes to the file (at the speed of the file), the workers format the next.
  const std::size_t batch =
      RECORDS_PER_PIECE * 4 * static_cast<std::size_t>(tbb::this_task_arena::max_concurrency());
  auto format = [&](std::vector<std::string>& pieces, std::size_t start) {
    std::size_t stop = std::min(count, start + batch);
    pieces.resize((stop - start + RECORDS_PER_PIECE - 1) / RECORDS_PER_PIECE);
    tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t p) {
      std::size_t begin = start + p * RECORDS_PER_PIECE;
      pieces[p].clear();
      append_records(pieces[p], begin, std::min(stop, begin + RECORDS_PER_PIECE));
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
