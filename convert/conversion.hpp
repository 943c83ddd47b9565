#pragma once
// One conversion: load the input, discover and refine the records, write the output.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/failures.hpp"
#include "engine/json.hpp"
#include "engine/options.hpp"
#include "engine/records.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// Converts one chat export; gives the result text or the error text. The output (and the audit
// log) replaces an existing file only when it is complete; running out of memory is an error
// text like any other.
[[nodiscard]] std::expected<std::string, std::string> run_conversion(const std::optional<std::string>& filePath,
                                                                     const std::optional<JsonDocument>& data,
                                                                     const ConvertOptions& options,
                                                                     const std::string& destPath);

// Writes the loaded input back as JSON: compact, or indented by two spaces.
[[nodiscard]] std::expected<void, std::string> export_input_json(const JsonDocument& input, bool minify,
                                                                 const std::string& destPath,
                                                                 const ObserverSource& observe = {});

}  // namespace parlevo
