#include <gtest/gtest.h>

#include "writers/documents/icon.hpp"

using namespace parlevo;

namespace {

struct IconCase {
  const char* icon;
  std::optional<std::string> bytes;
};

const IconCase ICON_CASES[] = {
    {"data:image/png;base64,iVBORw==", std::string("\x89PNG", 4)},
    {"data:image/svg+xml;base64,PHN2Zz4=", std::string("<svg>")},
    {"data:image/x,TWFu", std::string("Man")},
    {"data:image/x,TWE=,ignored", std::string("Ma")},
    {"data:image/x,", std::string()},
    {"data:image/x,,TWFu", std::string()},
    {"data:image/png;base64", std::nullopt},
    {"data:text/plain;base64,TWFu", std::nullopt},
    {"DATA:image/png;base64,TWFu", std::nullopt},
    {"data:image", std::nullopt},
    {"https://example.com/icon.png", std::nullopt},
    {"", std::nullopt},
    {"data:image/x,TWE", std::nullopt},
    {"data:image/x,TW E=", std::nullopt},
    {"data:image/x,TWF\n", std::nullopt},
    {"data:image/x,TW-_", std::nullopt},
    {"data:image/x,T===", std::nullopt},
    {"data:image/x,TW=u", std::nullopt},
    {"data:image/x,TWF=", std::nullopt},
};

}  // namespace

TEST(decode_icon_data_url, gives_the_bytes_of_an_image_data_url_only) {
  for (const auto& c : ICON_CASES) {
    SCOPED_TRACE(c.icon);
    EXPECT_EQ(decode_icon_data_url(c.icon), c.bytes);
  }
}

namespace {

// The signature, header chunk and a data chunk's start of a PNG of the given size: enough for its
// size to be read.
std::string png_header(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
  };
  std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : chunk) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  // The decoder reads the header once the first data chunk begins.
  return "\x89PNG\r\n\x1A\n" + be32(13) + chunk + be32(~crc) + be32(64) + "IDAT" + std::string(68, '\0');
}

std::string data_url(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "data:image/png;base64,";
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) text += i + k <= bytes.size() ? ALPHABET[group >> (18 - 6 * k) & 63] : '=';
  }
  return text;
}

}  // namespace

TEST(icon_image, refuses_an_image_of_more_than_16_megapixels_before_decoding_it) {
  struct Case {
    std::uint32_t width, height;
    bool refused;
  };
  for (Case c : {Case{4, 4, false}, Case{4000, 4000, false}, Case{4001, 4000, true}, Case{20000, 20000, true}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::string header = png_header(c.width, c.height);
    auto image = icon_image(data_url(header));
    if (c.refused) {
      ASSERT_FALSE(image);
      EXPECT_EQ(image.error(), "The icon is too large: " + std::to_string(c.width) + " x " + std::to_string(c.height) +
                                   " pixels (at most 16 megapixels)");
    } else {
      ASSERT_TRUE(image) << image.error();
      EXPECT_EQ(*image, header);
    }
  }
  // What is no image stb can size goes on as before.
  for (const auto& c : ICON_CASES) {
    auto image = icon_image(c.icon);
    ASSERT_TRUE(image) << c.icon;
    EXPECT_EQ(*image, c.bytes) << c.icon;
  }
}
