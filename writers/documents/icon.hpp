#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlevo {

// The image bytes an icon carries when it is an image data URL ("data:image/...,<Base64>"); nothing
// for any other text or when the Base64 does not decode. The bytes are not checked to be an image.
std::optional<std::string> decode_icon_data_url(std::string_view icon);

// Strict standard Base64 (RFC 4648 alphabet, padding required, no white space, no stray bits).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace parlevo
