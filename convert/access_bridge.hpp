#pragma once
// The companion that writes the Access formats.
#include <string_view>

namespace parlevo {

// Build-time setting: the vendor's download page of the Access Database Engine (64-bit).
inline constexpr std::string_view access_engine_download_url =
    "https://www.microsoft.com/en-us/download/details.aspx?id=54920";

}  // namespace parlevo
