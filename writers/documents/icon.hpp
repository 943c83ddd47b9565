#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace parlevo {

// The image bytes an icon carries when it is an image data URL ("data:image/...,<Base64>"); nothing
// for any other text or when the Base64 does not decode. The bytes are not checked to be an image.
std::optional<std::string> decode_icon_data_url(std::string_view icon);

// A decoded icon may hold this many pixels: a larger one takes gigabytes and minutes to draw.
inline constexpr std::uint64_t ICON_MAX_PIXELS = 16'000'000;
// The image bytes of decode_icon_data_url, or the refusal of an image of more than ICON_MAX_PIXELS
// (its size read from its header, before anything is decoded).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> icon_image(std::string_view icon);

// Strict standard Base64 (RFC 4648 alphabet, padding required, no white space, no stray bits).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace parlevo
