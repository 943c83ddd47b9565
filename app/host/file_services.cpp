#include "app/host/file_services.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace parlevo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::string failure(std::string_view action, std::string_view path, const std::string& reason) {
  return "Cannot " + std::string(action) + " \"" + std::string(path) + "\": " + reason;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The length of the valid sequence at `at`, or 0 with `skip` set to the invalid bytes to
// replace by one U+FFFD (the longest prefix of a valid sequence, at least one byte).
std::size_t utf8_sequence(std::string_view bytes, std::size_t at, std::size_t& skip) {
  auto lead = static_cast<unsigned char>(bytes[at]);
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) need = 1;
  else if (lead == 0xE0) need = 2, low = 0xA0;
  else if (lead == 0xED) need = 2, high = 0x9F;
  else if (lead >= 0xE1 && lead <= 0xEF) need = 2;
  else if (lead == 0xF0) need = 3, low = 0x90;
  else if (lead == 0xF4) need = 3, high = 0x8F;
  else if (lead >= 0xF1 && lead <= 0xF3) need = 3;
  else return skip = 1, 0;
  std::size_t got = 0;
  for (; got < need && at + 1 + got < bytes.size(); ++got) {
    auto next = static_cast<unsigned char>(bytes[at + 1 + got]);
    if (next < low || next > high) break;
    low = 0x80, high = 0xBF;
  }
  if (got == need) return need + 1;
  return skip = got + 1, 0;
}

}  // namespace

std::string decode_utf8_text(std::string_view bytes) {
  if (bytes.starts_with(BYTE_ORDER_MARK)) bytes.remove_prefix(BYTE_ORDER_MARK.size());
  std::string text;
  text.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    std::size_t run = at;
    while (run < bytes.size() && static_cast<unsigned char>(bytes[run]) < 0x80) ++run;
    text.append(bytes.substr(at, run - at));
    at = run;
    if (at == bytes.size()) break;
    std::size_t skip = 0;
    if (std::size_t length = utf8_sequence(bytes, at, skip)) {
      text.append(bytes.substr(at, length));
      at += length;
    } else {
      text.append(REPLACEMENT);
      at += skip;
    }
  }
  return text;
}

std::expected<std::string, std::string> read_text_file(const FileScope& scope, std::string_view path) {
  auto checked = scope.check(path);
  if (!checked) return std::unexpected(checked.error());
  File file(std::fopen(checked->c_str(), "rb"));
  if (!file) return std::unexpected(failure("read", path, std::strerror(errno)));
  std::string bytes;
  char buffer[1 << 16];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) bytes.append(buffer, n);
  if (std::ferror(file.get())) return std::unexpected(failure("read", path, std::strerror(errno)));
  return decode_utf8_text(bytes);
}

std::expected<void, std::string> write_text_file(const FileScope& scope, std::string_view path,
                                                 std::string_view text) {
  auto checked = scope.check(path);
  if (!checked) return std::unexpected(checked.error());
  File file(std::fopen(checked->c_str(), "wb"));
  if (!file) return std::unexpected(failure("write", path, std::strerror(errno)));
  if (std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0)
    return std::unexpected(failure("write", path, std::strerror(errno)));
  return {};
}

std::expected<bool, std::string> path_exists(const FileScope& scope, std::string_view path) {
  auto checked = scope.check(path);
  if (!checked) return std::unexpected(checked.error());
  std::error_code error;
  bool found = fs::exists(*checked, error);
  if (error) return std::unexpected(failure("look up", path, error.message()));
  return found;
}

std::expected<void, std::string> create_folder(const FileScope& scope, std::string_view path) {
  auto checked = scope.check(path);
  if (!checked) return std::unexpected(checked.error());
  std::error_code error;
  fs::create_directories(*checked, error);
  if (error) return std::unexpected(failure("create the folder", path, error.message()));
  return {};
}

std::expected<std::vector<FolderEntry>, std::string> list_folder(const FileScope& scope, std::string_view path) {
  auto checked = scope.check(path);
  if (!checked) return std::unexpected(checked.error());
  std::error_code error;
  std::vector<FolderEntry> entries;
  for (fs::directory_iterator it(*checked, error), end; !error && it != end; it.increment(error)) {
    std::error_code ignored;
    entries.push_back({it->path().filename().string(), it->is_directory(ignored), it->is_regular_file(ignored),
                       it->is_symlink(ignored)});
  }
  if (error) return std::unexpected(failure("list the folder", path, error.message()));
  return entries;
}

}  // namespace parlevo
