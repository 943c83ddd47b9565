#pragma once
// The interface's files, built into the executable and served from memory.
#include <cstddef>
#include <span>
#include <string_view>

namespace parlevo {

struct EmbeddedFile {
  std::string_view path;  // "/index.html", "/assets/main-1a2b.js", ...
  const unsigned char* bytes;
  std::size_t size;
};

// Every embedded file, sorted by path.
std::span<const EmbeddedFile> embedded_files();

// The file served for a request path ("/" serves "/index.html"), or null.
const EmbeddedFile* find_embedded_file(std::string_view path);

// The content type of a file by its extension; "application/octet-stream" when unknown.
std::string_view mime_type_for(std::string_view path);

}  // namespace parlevo
