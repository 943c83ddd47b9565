#pragma once
// Camera data of attached images, appended to a record's message.
#include <filesystem>
#include <optional>

#include "engine/json.hpp"
#include "engine/records.hpp"

namespace parlevo {

// Initialises the EXIF reader once per process, before passes run on several threads.
void prepare_exif_reader();
// Appends the camera data of the first readable attached image to the record's "message".
// `folder` is the folder of the input file (none for inline data: nothing changes); texts the
// pass makes are stored in `texts`, which lives as long as the record. Never fails: an
// attachment that is missing, damaged, not an image or without camera data is skipped.
void extract_exif(ChatRecord& record, const std::optional<std::filesystem::path>& folder, Arena& texts);

}  // namespace parlevo
