#pragma once
// The application's windows, created in this order when it starts.
#include <string_view>

namespace parlevo {

struct WindowConfig {
  std::string_view label;
  std::string_view page;  // an embedded file
  std::string_view title;
  int width, height;  // logical pixels
  bool resizable;
  bool visible;  // shown when created
  bool always_on_top;
  std::string_view picture;  // an embedded image painted until the page has drawn; empty: none
};

// Every window is frameless and transparent and centred on the screen; the pages draw their
// own frame, title bar and shadow, and take files dropped from outside.
inline constexpr WindowConfig WINDOWS[] = {
    {"main", "index.html", "TollMarch Parlevo", 900, 600, true, false, false, ""},
    {"splashscreen", "splashscreen.html", "TollMarch Splash", 460, 250, false, true, true, "splash2.svg"},
};

}  // namespace parlevo
