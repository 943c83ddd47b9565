#pragma once
// One conversion: load the input, discover and refine the records, write the output.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"
#include "engine/memory.hpp"
#include "engine/options.hpp"
#include "engine/records.hpp"

namespace parlevo {

// Converts one chat export; gives the result text or the error text.
[[nodiscard]] std::expected<std::string, std::string> run_conversion(
    const std::optional<std::string>& filePath, const std::optional<JsonDocument>& data,
    const ConvertOptions& options, const std::string& destPath);

// Reads a JSON or JSON Lines file (by its ".jsonl" ending), or takes the inline value.
[[nodiscard]] std::expected<JsonDocument, std::string> load_input(
    const std::optional<std::string>& filePath, const std::optional<JsonDocument>& data);

using LineList = std::vector<std::string_view, PageAllocator<std::string_view>>;

// The lines of a text that hold something other than white space, in order.
LineList collect_nonblank_lines(std::string_view text);

// Runs the writer of the label and writes its output to destPath. `observer`, when given,
// sees the bytes of streamed outputs as they are written.
[[nodiscard]] std::expected<void, std::string> dispatch_writer(const std::string& format,
                                                               const RecordList& records,
                                                               const std::string& icon, bool minify,
                                                               const std::string& destPath,
                                                               const JsonDocument& input,
                                                               const WriteObserver& observer = {});

// Writes the loaded input back as JSON: compact, or indented by two spaces.
[[nodiscard]] std::expected<void, std::string> export_input_json(const JsonDocument& input,
                                                                 bool minify,
                                                                 const std::string& destPath,
                                                                 const WriteObserver& observer = {});

}  // namespace parlevo
