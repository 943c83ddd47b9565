#pragma once
// SHA-256 digests of files.
#include <expected>
#include <string>

namespace parlevo {

// The SHA-256 digest of a file's bytes as 64 lower-case hexadecimal digits, or the system error
// text when the file cannot be opened or read. Streams the file through one small buffer.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const std::string& path);

}  // namespace parlevo
