#pragma once
// The input of a conversion: a JSON or JSON Lines file, or an inline JSON value.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/json.hpp"
#include "engine/memory.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// Reads a JSON or JSON Lines file (by its ".jsonl" ending), or takes the inline value. Only
// regular files are read. `observer`, when given, sees a file's bytes as read, before parsing.
[[nodiscard]] std::expected<JsonDocument, std::string> load_input(const std::optional<std::string>& filePath,
                                                                  const std::optional<JsonDocument>& data,
                                                                  const WriteObserver& observer = {});

using LineList = std::vector<std::string_view, PageAllocator<std::string_view>>;

// The lines of a text that hold something other than white space, in order.
LineList collect_nonblank_lines(std::string_view text);

}  // namespace parlevo
