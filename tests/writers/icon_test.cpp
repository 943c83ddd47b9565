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
