#pragma once
// Format labels and the file extension of each.
#include <string>
#include <string_view>

namespace parlevo {

// The extension (lower case, no dot) of one of the 35 offered labels; "json" for any other text.
std::string file_extension_for(std::string_view label);

}  // namespace parlevo
