#include "convert/digest.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "engine/sink.hpp"

namespace parlevo {

namespace {

constexpr std::size_t READ_BUFFER_SIZE = 8192;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string hex_text(const unsigned char* bytes, unsigned length) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned i = 0; i < length; ++i) {
    text.push_back(DIGITS[bytes[i] >> 4]);
    text.push_back(DIGITS[bytes[i] & 0xF]);
  }
  return text;
}

}  // namespace

struct Sha256Stream::Context {
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> evp{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : context_(std::make_unique<Context>()) {
  EVP_DigestInit_ex(context_->evp.get(), EVP_sha256(), nullptr);
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(std::string_view bytes) { EVP_DigestUpdate(context_->evp.get(), bytes.data(), bytes.size()); }

std::string Sha256Stream::finish() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context_->evp.get(), digest, &length);
  return hex_text(digest, length);
}

std::expected<std::string, std::string> sha256_file(const std::string& path, std::stop_token stop) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  Sha256Stream digest;
  char buffer[READ_BUFFER_SIZE];
  int error = 0;
  for (;;) {
    if (stop.stop_requested()) {
      error = ECANCELED;
      break;
    }
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    digest.update({buffer, static_cast<std::size_t>(n)});
  }
  ::close(fd);
  if (error != 0) return std::unexpected(system_error_text(error));
  return digest.finish();
}

}  // namespace parlevo
