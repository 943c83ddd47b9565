// TollmarchBridge.exe INPUT.json OUTPUT LABEL: the companion that writes the Access formats from
// the records in INPUT.json. Its answer is its exit code; on failure, lines starting "ERROR:"
// on standard output say why, and "INFO:" lines on standard error tell what it did.
//
// No library on this platform writes Access databases, so once it has checked what it was
// given it says honestly that the engine is missing, and writes nothing at OUTPUT.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include "engine/json.hpp"

namespace {

constexpr std::string_view USAGE = "usage: TollmarchBridge.exe INPUT.json OUTPUT ACCDB|MDB";
constexpr std::string_view NO_ENGINE = "The Microsoft Access Database Engine is not available on this system";

int fail(std::string_view message) {
  std::fprintf(stdout, "ERROR: %.*s\n", static_cast<int>(message.size()), message.data());
  return 1;
}

std::expected<std::string, std::string> read_file(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return std::unexpected(std::strerror(errno));
  std::string text;
  char buffer[1 << 16];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error) return std::unexpected(std::strerror(error));
  return text;
}

// The number of records the input file holds, or why it cannot be read as an array of them.
std::expected<std::size_t, std::string> count_records(const char* path) {
  auto text = read_file(path);
  if (!text) return std::unexpected("Cannot read the input file " + std::string(path) + ": " + text.error());
  auto document = parlevo::parse_json_document(*text);
  if (!document) return std::unexpected("The input file is not valid JSON: " + document.error());
  if (!document->root.is_array()) return std::unexpected(std::string("The input file does not hold a JSON array"));
  return document->root.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return fail(USAGE);
  std::string_view label = argv[3];
  if (label != "ACCDB" && label != "MDB")
    return fail("Unknown format \"" + std::string(label) + "\": " + std::string(USAGE));
  auto records = count_records(argv[1]);
  if (!records) return fail(records.error());
  std::fprintf(stderr, "INFO: %zu records to write as %s to %s\n", *records, argv[3], argv[2]);
  return fail(NO_ENGINE);
}
