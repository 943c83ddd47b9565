#include "writers/documents/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace parlevo {

namespace {

constexpr std::string_view DATA_IMAGE_PREFIX = "data:image/";
constexpr std::int8_t NOT_BASE64 = -1;

constexpr std::array<std::int8_t, 256> base64_values() {
  std::array<std::int8_t, 256> values{};
  values.fill(NOT_BASE64);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) values[static_cast<unsigned char>(alphabet[i])] = std::int8_t(i);
  return values;
}

constexpr auto BASE64_VALUES = base64_values();

struct ImageSize {
  int width = 0, height = 0;
};

// The size an image's header gives, read by the decoder that draws it: told the size, the decoder
// is asked for an image of none and stops before it takes the memory of the whole image.
std::optional<ImageSize> image_size(std::string_view bytes) {
  std::optional<ImageSize> size;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  auto on_size = +[](GdkPixbufLoader* self, int width, int height, gpointer found) {
    *static_cast<std::optional<ImageSize>*>(found) = ImageSize{width, height};
    gdk_pixbuf_loader_set_size(self, 0, 0);
  };
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &size);
  constexpr std::size_t STEP = 4096;
  for (std::size_t at = 0; at < bytes.size() && !size; at += STEP) {
    std::size_t n = std::min(STEP, bytes.size() - at);
    if (!gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data() + at), n, nullptr)) break;
  }
  gdk_pixbuf_loader_close(loader, nullptr);
  g_object_unref(loader);
  return size;
}

std::size_t padding_of(std::string_view text) {
  if (text.ends_with("==")) return 2;
  return text.ends_with('=') ? 1 : 0;
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = padding_of(text);
  std::size_t digits = text.size() - padding;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < digits; ++i) {
    std::int8_t value = BASE64_VALUES[static_cast<unsigned char>(text[i])];
    if (value == NOT_BASE64) return std::nullopt;
    bits = (bits << 6) | std::uint32_t(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bytes.push_back(char((bits >> held) & 0xFF));
    }
  }
  // The bits left over by a padded group must be zero, or two texts would decode alike.
  if ((bits & ((1u << held) - 1)) != 0) return std::nullopt;
  return bytes;
}

std::optional<std::string> decode_icon_data_url(std::string_view icon) {
  if (!icon.starts_with(DATA_IMAGE_PREFIX)) return std::nullopt;
  std::size_t first = icon.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = icon.substr(first + 1);
  payload = payload.substr(0, payload.find(','));
  return decode_base64(payload);
}

std::expected<std::optional<std::string>, std::string> icon_image(std::string_view icon) {
  std::optional<std::string> bytes = decode_icon_data_url(icon);
  if (!bytes) return bytes;
  auto size = image_size(*bytes);
  if (!size || std::uint64_t(size->width) * std::uint64_t(size->height) <= ICON_MAX_PIXELS) return bytes;
  return std::unexpected("The icon is too large: " + std::to_string(size->width) + " x " +
                         std::to_string(size->height) + " pixels (at most 16 megapixels)");
}

}  // namespace parlevo
