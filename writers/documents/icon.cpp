#include "writers/documents/icon.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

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

constexpr std::string_view PNG_SIGNATURE = "\x89PNG\r\n\x1A\n", JPEG_SIGNATURE = "\xFF\xD8\xFF";

std::uint32_t big_endian(std::string_view bytes, std::size_t at, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::uint32_t little_endian_16(std::string_view bytes, std::size_t at) {
  return big_endian(bytes, at + 1, 1) << 8 | big_endian(bytes, at, 1);
}

// The header chunk comes first in every PNG.
std::optional<IconHeader> png_header(std::string_view bytes) {
  if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return std::nullopt;
  return IconHeader{IconType::Png, big_endian(bytes, 16, 4), big_endian(bytes, 20, 4)};
}

// The logical screen every frame is drawn on.
std::optional<IconHeader> gif_header(std::string_view bytes) {
  if (bytes.size() < 10) return std::nullopt;
  return IconHeader{IconType::Gif, little_endian_16(bytes, 6), little_endian_16(bytes, 8)};
}

bool is_start_of_frame(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The first frame header, found by skipping the segments before it; the decoders refuse a second.
std::optional<IconHeader> jpeg_header(std::string_view bytes) {
  std::size_t at = 2;
  while (at + 4 <= bytes.size()) {
    if (static_cast<unsigned char>(bytes[at]) != 0xFF) return std::nullopt;
    auto marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows these
      at += 2;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return std::nullopt;
    if (is_start_of_frame(marker)) {
      if (at + 9 > bytes.size()) return std::nullopt;
      return IconHeader{IconType::Jpeg, big_endian(bytes, at + 7, 2), big_endian(bytes, at + 5, 2)};
    }
    at += 2 + big_endian(bytes, at + 2, 2);
  }
  return std::nullopt;
}

std::optional<IconHeader> icon_header(std::string_view bytes) {
  if (bytes.starts_with(PNG_SIGNATURE)) return png_header(bytes);
  if (bytes.starts_with(JPEG_SIGNATURE)) return jpeg_header(bytes);
  if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a")) return gif_header(bytes);
  return std::nullopt;
}

// Each scan of a progressive JPEG passes over the whole picture, and nothing in the format stops a
// file from repeating a scan: 2,000 scans of a few bytes each took the drawing library 48 s at
// 16 megapixels. Encoders write about ten; 256 is a limit image decoders use by default.
constexpr std::size_t JPEG_MAX_SCANS = 256;

// Entropy-coded data never holds the bytes of a marker, so this counts the scans (and at most a
// few more, should a segment such as a thumbnail hold a JPEG of its own).
std::size_t jpeg_scans(std::string_view bytes) {
  std::size_t scans = 0;
  for (std::size_t at = bytes.find("\xFF\xDA"); at != std::string_view::npos; at = bytes.find("\xFF\xDA", at + 2))
    ++scans;
  return scans;
}

std::uint64_t pixels_of(const IconHeader& header) { return std::uint64_t(header.width) * header.height; }

const char* loader_type(IconType type) {
  switch (type) {
    case IconType::Png: return "png";
    case IconType::Jpeg: return "jpeg";
    case IconType::Gif: return "gif";
  }
  return "";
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
  // An empty payload carries no image at all, so there is nothing to show.
  if (!bytes || bytes->empty()) return std::nullopt;
  auto header = icon_header(*bytes);
  if (!header || pixels_of(*header) <= ICON_MAX_PIXELS) return bytes;
  return std::unexpected("The icon is too large: " + std::to_string(header->width) + " x " +
                         std::to_string(header->height) + " pixels (at most 16 megapixels)");
}

std::optional<IconHeader> drawable_icon(std::string_view bytes) {
  auto header = icon_header(bytes);
  if (!header || header->width == 0 || header->height == 0 || pixels_of(*header) > ICON_MAX_PIXELS) return std::nullopt;
  if (header->type == IconType::Jpeg && jpeg_scans(bytes) > JPEG_MAX_SCANS) return std::nullopt;
  return header;
}

std::expected<GdkPixbuf*, std::string> decode_icon_pixbuf(std::string_view bytes) {
  auto header = drawable_icon(bytes);
  if (!header) return std::unexpected(icon_header(bytes) ? "image too large" : "Unrecognized image file format");
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_type(header->type), nullptr);
  // Should the decoder see a larger picture than the header told, it is asked for none.
  bool too_large = false;
  auto on_size = +[](GdkPixbufLoader* self, int width, int height, gpointer too_large) {
    if (std::uint64_t(width) * std::uint64_t(height) <= ICON_MAX_PIXELS) return;
    *static_cast<bool*>(too_large) = true;
    gdk_pixbuf_loader_set_size(self, 0, 0);
  };
  g_signal_connect(loader, "size-prepared", G_CALLBACK(on_size), &too_large);
  GError* error = nullptr;
  bool loaded = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error) &&
                gdk_pixbuf_loader_close(loader, &error);
  if (!loaded && !error) gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* pixbuf = loaded && !too_large ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) g_object_ref(pixbuf);
  std::string why = too_large ? "image too large" : error ? error->message : "unknown format";
  if (error) g_error_free(error);
  g_object_unref(loader);
  if (!pixbuf) return std::unexpected(why);
  return pixbuf;
}

}  // namespace parlevo
