#pragma once
// Settings fixed when the application is built: its identity and the pages it opens.
#include <string_view>

namespace parlevo {

inline constexpr std::string_view PRODUCT_NAME = "tollmarch-parlevo";
// The build's one version number (CMake's project version).
inline constexpr std::string_view PRODUCT_VERSION = PARLEVO_VERSION;
inline constexpr std::string_view APPLICATION_ID = "com.tollmarch.parlevo";

// Pages the interface opens: the product page on exit, the home page and the contact page.
inline constexpr std::string_view exit_page_url = "https://tollmarch.example/parlevo";
inline constexpr std::string_view portal_page_url = "https://tollmarch.example/";
inline constexpr std::string_view help_center_page_url = "https://tollmarch.example/contact";

}  // namespace parlevo
