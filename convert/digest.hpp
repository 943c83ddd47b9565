#pragma once
// SHA-256 digests of files.
#include <expected>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

namespace parlevo {

// SHA-256 over bytes handed over piece by piece.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void update(std::string_view bytes);
  // The digest as 64 lower-case hexadecimal digits; the stream is done with after this.
  std::string finish();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The SHA-256 digest of a file's bytes as 64 lower-case hexadecimal digits, or the system error
// text when the file cannot be opened or read. Streams the file through one small buffer; a
// stop request ends the reading early with an error.
[[nodiscard]] std::expected<std::string, std::string> sha256_file(const std::string& path, std::stop_token stop = {});

}  // namespace parlevo
