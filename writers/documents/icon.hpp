#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

typedef struct _GdkPixbuf GdkPixbuf;

namespace parlevo {

// The image bytes an icon carries when it is an image data URL ("data:image/...,<Base64>"); nothing
// for any other text or when the Base64 does not decode. The bytes are not checked to be an image.
std::optional<std::string> decode_icon_data_url(std::string_view icon);

// A decoded icon may hold this many pixels: a larger one takes gigabytes and minutes to draw.
inline constexpr std::uint64_t ICON_MAX_PIXELS = 16'000'000;
// The image bytes of decode_icon_data_url, nothing for an empty payload, or the refusal of an image
// of more than ICON_MAX_PIXELS (its size read from its header, before anything is decoded).
[[nodiscard]] std::expected<std::optional<std::string>, std::string> icon_image(std::string_view icon);

// The image types an icon is drawn from. Other bytes never reach a decoder: the decoders of the
// rarer types hang or take gigabytes on a few crafted bytes.
enum class IconType { Png, Jpeg, Gif };
struct IconHeader {
  IconType type;
  std::uint32_t width = 0, height = 0;
};
// The type and size of image bytes an icon may be drawn from: PNG, JPEG (of at most 256 scans) or
// GIF whose header gives a size of at most ICON_MAX_PIXELS. Nothing for any other bytes.
std::optional<IconHeader> drawable_icon(std::string_view bytes);

// The first picture of drawable icon bytes, decoded for drawing (a new reference), or why not.
[[nodiscard]] std::expected<GdkPixbuf*, std::string> decode_icon_pixbuf(std::string_view bytes);

// Strict standard Base64 (RFC 4648 alphabet, padding required, no white space, no stray bits).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace parlevo
