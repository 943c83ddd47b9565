#pragma once
// The companion that writes the Access formats: it gets the records through a temporary JSON
// file beside the output and answers through its exit code and output.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records.hpp"
#include "writers/output.hpp"

namespace parlevo {

// Build-time setting: the vendor's download page of the Access Database Engine (64-bit).
inline constexpr std::string_view access_engine_download_url =
    "https://www.microsoft.com/en-us/download/details.aspx?id=54920";

// What the audit log names as the engine of an Access output.
inline constexpr std::string_view BRIDGE_ENGINE_LABEL = "Tollmarch .NET Bridge (Microsoft ACE Driver)";
inline constexpr std::string_view BRIDGE_FILE_NAME = "TollmarchBridge.exe";
// The companion's input is the destination's path with this after it.
inline constexpr std::string_view BRIDGE_INPUT_SUFFIX = ".temp.json";

// The writer of the Access labels: hands the records to the companion beside the executable,
// which writes the database of args.label ("ACCDB" or "MDB") at out.path(). The companion's
// input is out.destination() + BRIDGE_INPUT_SUFFIX; it never remains. What the companion wrote
// takes the destination's place only when it succeeded (the Output's commit).
[[nodiscard]] std::expected<void, std::string> run_access_bridge(const RecordList& records, const WriterArgs& args,
                                                                 Output& out);

// The companion's path: the running executable's folder joined with its file name.
[[nodiscard]] std::expected<std::string, std::string> bridge_path();

// True when the text holds "ERROR:" anywhere.
bool contains_error_marker(std::string_view text);
// The message of the next line of `rest` that holds "ERROR:" (the text after the first marker,
// white space trimmed); consumes the lines up to and including it. None when no line is left
// with a marker.
std::optional<std::string_view> next_bridge_error_message(std::string_view& rest);
// The messages of every line that holds "ERROR:", in order.
std::vector<std::string_view> collect_bridge_error_messages(std::string_view text);
// The lines of the text (split at line feeds, the piece after the last one included), without
// those that begin with "INFO:" or "WARN:".
std::vector<std::string_view> collect_bridge_output_lines(std::string_view text);

}  // namespace parlevo
