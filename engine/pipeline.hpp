#pragma once
// The options pipeline: removal steps, record passes and enrichment, in their fixed order.
#include <optional>
#include <string>

#include "engine/options.hpp"
#include "engine/records.hpp"

namespace parlevo {

// Gives the refined list that the writers receive. `input_path` is the input file's path, or
// none for inline data. Cannot fail.
RecordList apply_filters(RecordList records, const ConvertOptions& options,
                         const std::optional<std::string>& input_path);

// True when the options may remove records (de-duplication or a filter preset).
bool removes_records(const ConvertOptions& options);

}  // namespace parlevo
