#include "engine/pipeline.hpp"

#include <algorithm>

#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>

#include "engine/passes.hpp"

namespace parlevo {

namespace {

// Runs a pass over each record on all workers. Each worker stores the texts it makes in an
// arena of its own, which the list then keeps.
template <class Pass>
void for_each_record(RecordList& records, Pass pass) {
  tbb::enumerable_thread_specific<std::shared_ptr<Arena>> arenas([] { return std::make_shared<Arena>(); });
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.records.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      Arena& texts = *arenas.local();
                      for (std::size_t i = range.begin(); i != range.end(); ++i) pass(records.records[i], texts);
                    });
  for (std::shared_ptr<Arena>& arena : arenas) records.arenas.push_back(std::move(arena));
}

}  // namespace

RecordList apply_filters(RecordList records, const ConvertOptions& /*options*/,
                         const std::optional<std::string>& /*input_path*/) {
  for_each_record(records, enrich_record);
  return records;
}

bool removes_records(const ConvertOptions& options) {
  static constexpr std::string_view PRESETS[] = {"Messages Only", "Media Only", "Last 30 Days",
                                                 "Custom Range..."};
  return options.deduplicate ||
         std::find(std::begin(PRESETS), std::end(PRESETS), options.filter) != std::end(PRESETS);
}

}  // namespace parlevo
