#include <gtest/gtest.h>

#include "tests/writers/icon_fixtures.hpp"
#include "writers/documents/icon.hpp"

using namespace parlevo;
using namespace parlevo::testing;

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
  // What has no size in its header goes on as before; an empty payload is no icon.
  for (const auto& c : ICON_CASES) {
    auto image = icon_image(c.icon);
    ASSERT_TRUE(image) << c.icon;
    EXPECT_EQ(*image, c.bytes && !c.bytes->empty() ? c.bytes : std::nullopt) << c.icon;
  }
}

TEST(drawable_icon, reads_the_size_of_png_jpeg_and_gif_only) {
  auto base64 = [](std::string_view text) { return decode_base64(text).value(); };
  // A 4x4 JFIF: its frame header follows the JFIF segment and two quantisation tables.
  const std::string jpeg = base64(
      "/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgICAgMCAgIDAwMDBAYEBAQEBAgGBgUGCQgKCgkICQkKDA8MCgsOCwkJDREN"
      "Dg8QEBEQCgwSExIQEw8QEBD/2wBDAQMDAwQDBAgEBAgQCwkLEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQ"
      "EBAQEBAQEBAQEBAQEBD/wAARCAAEAAQDAREAAhEBAxEB/8QAFAABAAAAAAAAAAAAAAAAAAAAB//EABQQAQAAAAAAAAAAAAAA"
      "AAAAAAD/xAAVAQEBAAAAAAAAAAAAAAAAAAAHCP/EABQRAQAAAAAAAAAAAAAAAAAAAAD/2gAMAwEAAhEDEQA/ACpaAPf/2Q==");
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<IconType> type;
    std::uint32_t width = 0, height = 0;
  };
  const Case cases[] = {
      {"PNG", png_header(4, 3), IconType::Png, 4, 3},
      {"PNG of 4000 x 4000", png_header(4000, 4000), IconType::Png, 4000, 4000},
      {"PNG of 4001 x 4000", png_header(4001, 4000), std::nullopt},
      {"PNG of 0 x 4", png_header(0, 4), std::nullopt},
      {"PNG signature only", std::string("\x89PNG\r\n\x1A\n", 8), std::nullopt},
      {"JPEG", jpeg, IconType::Jpeg, 4, 4},
      {"JPEG with fill bytes before its frame", "\xFF\xD8\xFF\xFF\xC0" + jpeg.substr(jpeg.find("\xFF\xC0") + 2),
       IconType::Jpeg, 4, 4},
      {"progressive JPEG of 256 scans", progressive_jpeg(255), IconType::Jpeg, 8, 8},
      {"progressive JPEG of 257 scans", progressive_jpeg(256), std::nullopt},
      {"JPEG cut in its first segment", jpeg.substr(0, 12), std::nullopt},
      {"JPEG with its scan before any frame", std::string("\xFF\xD8\xFF\xDA\0\x08\1\1\0\0\x3F\0", 12), std::nullopt},
      {"GIF", base64("R0lGODlhAgACAPAAAACAAAAAACH5BAAAAAAALAAAAAACAAIAAAIChFEAOw=="), IconType::Gif, 2, 2},
      {"GIF of 65,535 x 65,535", std::string("GIF89a\xFF\xFF\xFF\xFF\0\0\0", 13), std::nullopt},
      {"truncated Radiance HDR", base64("Iz9SQURJQU5DRQpGT1JNQVQ9MzItYml0X3JsZV9yZ2JlCgotWSA4ICtYIDgKAgIACA=="),
       std::nullopt},
      {"PSD of 16,000 x 16,000", base64("OEJQUwABAAAAAAAAAAMAAD6AAAA+gAAIAAMAAAAAAAAAAAAAAAAAAA=="), std::nullopt},
      {"BMP", base64("Qk06AAAAAAAAADYAAAAoAAAAAQAAAAEAAAABABgAAAAAAAQAAAATCwAAEwsAAAAAAAAAAAAAAAD/AA=="), std::nullopt},
      {"SVG", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto header = drawable_icon(c.bytes);
    ASSERT_EQ(header.has_value(), c.type.has_value());
    if (!header) continue;
    EXPECT_EQ(header->type, c.type);
    EXPECT_EQ(header->width, c.width);
    EXPECT_EQ(header->height, c.height);
  }
}
