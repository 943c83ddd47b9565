#pragma once
// Settings fixed when the application is built: the application's identity and the outside
// addresses it uses.
#include <string_view>

namespace parlevo {

inline constexpr std::string_view PRODUCT_NAME = "tollmarch-parlevo";
inline constexpr std::string_view PRODUCT_VERSION = "1.0.0";
inline constexpr std::string_view APPLICATION_ID = "com.tollmarch.parlevo";

// The domain after "@" in every calendar event's UID, and the organiser's mail address.
inline constexpr std::string_view ics_uid_domain = "parlevo.tollmarch.example";
inline constexpr std::string_view ics_organizer_address = "no-reply@tollmarch.example";

// The vendor's download page of the Access Database Engine (64-bit).
inline constexpr std::string_view access_engine_download_url =
    "https://www.microsoft.com/en-us/download/details.aspx?id=54920";
// Pages the interface opens: the product page on exit, the home page and the contact page.
inline constexpr std::string_view exit_page_url = "https://tollmarch.example/parlevo";
inline constexpr std::string_view portal_page_url = "https://tollmarch.example/";
inline constexpr std::string_view help_center_page_url = "https://tollmarch.example/contact";

}  // namespace parlevo
