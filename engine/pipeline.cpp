#include "engine/pipeline.hpp"

#include "engine/passes.hpp"

namespace parlevo {

RecordList apply_filters(RecordList records, const ConvertOptions& /*options*/,
                         const std::optional<std::string>& /*input_path*/) {
  for (ChatRecord& record : records.records) enrich_record(record);
  return records;
}

}  // namespace parlevo
