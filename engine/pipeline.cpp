#include "engine/pipeline.hpp"

#include <algorithm>

#include <tbb/parallel_for.h>

#include "engine/passes.hpp"

namespace parlevo {

RecordList apply_filters(RecordList records, const ConvertOptions& /*options*/,
                         const std::optional<std::string>& /*input_path*/) {
  // Each record is enriched on its own, so the list is split among the workers.
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, records.records.size(), 1024),
                    [&](const tbb::blocked_range<std::size_t>& range) {
                      for (std::size_t i = range.begin(); i != range.end(); ++i)
                        enrich_record(records.records[i]);
                    });
  return records;
}

bool removes_records(const ConvertOptions& options) {
  static constexpr std::string_view PRESETS[] = {"Messages Only", "Media Only", "Last 30 Days",
                                                 "Custom Range..."};
  return options.deduplicate ||
         std::find(std::begin(PRESETS), std::end(PRESETS), options.filter) != std::end(PRESETS);
}

}  // namespace parlevo
