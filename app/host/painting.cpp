#include "app/host/painting.hpp"

#include <strings.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace parlevo {

namespace {

// Mesa's reading of a yes/no variable: only these words say yes.
bool mesa_says_yes(const char* value) {
  if (!value) return false;
  constexpr std::array<const char*, 5> YES{"1", "y", "yes", "t", "true"};
  for (const char* word : YES)
    if (strcasecmp(value, word) == 0) return true;
  return false;
}

}  // namespace

bool gpu_available(const std::filesystem::path& dri_folder) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dri_folder, error)) {
    std::string name = entry.path().filename().string();
    if (std::string_view(name).starts_with("renderD") && ::access(entry.path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_painting(const std::filesystem::path& dri_folder) {
  if (std::getenv(CPU_PAINTING_VARIABLE)) return;
  if (gpu_available(dri_folder) && !mesa_says_yes(std::getenv("LIBGL_ALWAYS_SOFTWARE"))) return;
  ::setenv(CPU_PAINTING_VARIABLE, "1", 0);
}

}  // namespace parlevo
