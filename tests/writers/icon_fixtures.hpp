#pragma once
// Small hand-made images, as an icon would carry them.
#include <cstdint>
#include <string>

namespace parlevo::testing {

// The signature, header chunk and a data chunk's start of a PNG of the given size: enough for its
// size to be read.
inline std::string png_header(std::uint32_t width, std::uint32_t height) {
  auto be32 = [](std::uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
  };
  std::string chunk = "IHDR" + be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
  std::uint32_t crc = 0xFFFFFFFF;
  for (unsigned char c : chunk) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  // The decoder reads the header once the first data chunk begins.
  return "\x89PNG\r\n\x1A\n" + be32(13) + chunk + be32(~crc) + be32(64) + "IDAT" + std::string(68, '\0');
}

inline std::string data_url(const std::string& bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text = "data:image/png;base64,";
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    for (std::size_t k = 0; k < 4; ++k) text += i + k <= bytes.size() ? ALPHABET[group >> (18 - 6 * k) & 63] : '=';
  }
  return text;
}

// A grey 8 x 8 progressive JPEG: its DC scan, then the same AC scan `ac_scans` times.
inline std::string progressive_jpeg(int ac_scans) {
  auto segment = [](char marker, const std::string& payload) {
    std::size_t length = payload.size() + 2;
    return std::string{'\xFF', marker, char(length >> 8), char(length & 0xFF)} + payload;
  };
  const std::string one_code = std::string(1, '\1') + std::string(15, '\0') + std::string(1, '\0');
  std::string jpeg = "\xFF\xD8" + segment('\xDB', std::string(1, '\0') + std::string(64, '\1')) +
                     segment('\xC2', std::string("\x08\0\x08\0\x08\x01\x01\x11\0", 9)) +
                     segment('\xC4', std::string(1, '\x00') + one_code) + segment('\xC4', "\x10" + one_code);
  // Each scan's one block is a single zero code, padded with ones.
  jpeg += segment('\xDA', std::string("\x01\x01\0\0\0\0", 6)) + "\x7F";
  for (int i = 0; i < ac_scans; ++i) jpeg += segment('\xDA', std::string("\x01\x01\0\x01\x3F\0", 6)) + "\x7F";
  return jpeg + "\xFF\xD9";
}

}  // namespace parlevo::testing
