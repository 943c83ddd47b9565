#pragma once
// How WebKit paints the pages. Where no GPU can take it, WebKit's GPU painting runs on Mesa's
// software rasteriser, whose worker thread has crashed web processes: the pages are then
// painted on the CPU.
#include <filesystem>

namespace parlevo {

inline constexpr char CPU_PAINTING_VARIABLE[] = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// True when a DRM render node in `dri_folder` can be opened for reading and writing: a GPU that
// WebKit can paint with.
[[nodiscard]] bool gpu_available(const std::filesystem::path& dri_folder);

// Makes the web processes started from now on paint on the CPU when no GPU is available or Mesa
// is told to render in software (LIBGL_ALWAYS_SOFTWARE). A value already set for
// CPU_PAINTING_VARIABLE is the user's choice and stays. Changes the environment: call before
// any other thread starts.
void choose_painting(const std::filesystem::path& dri_folder = "/dev/dri");

}  // namespace parlevo
