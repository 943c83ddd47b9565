#pragma once
// Reads a ZIP package back entry by entry for the package writer tests: name, method, DOS date
// and time, content (minizip checks each entry's CRC-32 as it inflates it).
#include <minizip/unzip.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/records.hpp"
#include "tests/writers/writer_test_support.hpp"

namespace parlevo::testing {

struct ZipEntry {
  std::string name;
  int method = -1;  // 0 stored, 8 deflated
  std::uint32_t dos_date_time = 0;
  std::string content;
};

inline std::expected<std::vector<ZipEntry>, std::string> read_package(const std::string& path) {
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) return std::unexpected("not a ZIP archive: " + path);
  std::vector<ZipEntry> entries;
  std::string error;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK && error.empty(); at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    ZipEntry entry{name, static_cast<int>(info.compression_method), static_cast<std::uint32_t>(info.dosDate), {}};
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

inline std::vector<std::string> entry_names(const std::vector<ZipEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  return names;
}

// Runs a package writer into a temporary file, keeps the package with its records for the
// reader checks and gives its entries.
inline std::vector<ZipEntry> package_of(WriterFn write, const RecordList& records, std::string_view extension) {
  std::string path = (std::filesystem::temp_directory_path() /
                      ("parlevo_package_" + std::to_string(::getpid()) + "." + std::string(extension)))
                         .string();
  auto written = write_output_file(write, WriterKind::Package, records, path);
  EXPECT_TRUE(written) << written.error();
  keep_output_with_records(read_file(path), extension, records_json(records));
  auto entries = read_package(path);
  std::filesystem::remove(path);
  EXPECT_TRUE(entries) << entries.error();
  return entries ? std::move(*entries) : std::vector<ZipEntry>{};
}

inline std::string json_unicode_escape(int c) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", c);
  return escape;
}

inline std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// A record whose every text holds every character XML 1.0 forbids, and "{" first.
inline std::string forbidden_characters_json() {
  std::string text = "{";
  for (int c = 0; c < 0x20; ++c)
    if (c != '\t' && c != '\n' && c != '\r') text += json_unicode_escape(c);
  text += "\\ufffe\\uffff";
  return R"([{"sender":")" + text + R"(","id":")" + text + R"(","status":")" + text + R"(","timestamp":")" + text +
         R"(","text":")" + text + R"(","k)" + text + R"(":")" + text + R"("}])";
}

// True when an XML text holds a character XML 1.0 forbids.
inline bool holds_forbidden_character(std::string_view xml) {
  for (unsigned char c : xml)
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return true;
  return xml.find("\xEF\xBF\xBE") != std::string_view::npos || xml.find("\xEF\xBF\xBF") != std::string_view::npos;
}

// 1980-01-01 00:00:00 as MS-DOS date (high half) and time (low half).
inline constexpr std::uint32_t DOS_EPOCH = 0x00210000;

}  // namespace parlevo::testing
