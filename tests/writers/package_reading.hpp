#pragma once
// Reads a ZIP package back entry by entry for the package writer tests: name, method, DOS date
// and time, content (minizip checks each entry's CRC-32 as it inflates it).
#include <minizip/unzip.h>

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace parlevo::testing {

struct PackageEntry {
  std::string name;
  int method = -1;  // 0 stored, 8 deflated
  std::uint32_t dos_date_time = 0;
  std::string content;
};

inline std::expected<std::vector<PackageEntry>, std::string> read_package(const std::string& path) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return std::unexpected("not a ZIP archive: " + path);
  std::vector<PackageEntry> entries;
  std::string error;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK && error.empty(); at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    PackageEntry entry{name, static_cast<int>(info.compression_method), static_cast<std::uint32_t>(info.dosDate), {}};
    if (unzOpenCurrentFile(zip) != UNZ_OK) {
      error = "cannot open entry " + entry.name;
      break;
    }
    char buffer[65536];
    for (int n; (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;) entry.content.append(buffer, n);
    if (unzCloseCurrentFile(zip) != UNZ_OK) error = "bad CRC or data in entry " + entry.name;
    entries.push_back(std::move(entry));
  }
  unzClose(zip);
  if (!error.empty()) return std::unexpected(error);
  return entries;
}

inline std::vector<std::string> entry_names(const std::vector<PackageEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// 1980-01-01 00:00:00 as MS-DOS date (high half) and time (low half).
inline constexpr std::uint32_t DOS_EPOCH = 0x00210000;

}  // namespace parlevo::testing
