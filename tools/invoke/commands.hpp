#pragma once
// The engine's commands, reached by name with a JSON object of arguments.
#include <expected>
#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace parlevo {

// Gives the answer as JSON text, or the error text of a rejected call.
[[nodiscard]] std::expected<std::string, std::string> invoke_command(std::string_view name,
                                                                     const JsonDocument& args);

}  // namespace parlevo
