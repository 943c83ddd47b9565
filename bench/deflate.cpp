// parlevo-bench-deflate PACKAGE PREFIX: the deflate rate of the package module on one worker and
// on all, over a sample of up to SAMPLE_BYTES of the package's entries whose names start with
// PREFIX, and the time one worker would take for all of them.
#include <minizip/unzip.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "writers/package.hpp"

namespace {

constexpr std::size_t SAMPLE_BYTES = std::size_t{256} << 20;
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

double deflate_seconds(const std::string& sample, std::size_t workers, const std::string& path) {
  auto start = std::chrono::steady_clock::now();
  auto package = parlevo::Package::create(path, {parlevo::DeflateSettings::CHUNK_BYTES, workers});
  if (!package) return -1;
  auto added = package->add_streamed_entry("sample", [&](parlevo::TextSink& sink) {
    for (std::size_t at = 0; at < sample.size(); at += PIECE_BYTES) {
      sink.text().append(sample, at, PIECE_BYTES);
      sink.commit();
    }
    return std::expected<void, std::string>();
  });
  if (!added || !package->finish()) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: parlevo-bench-deflate PACKAGE PREFIX\n");
    return 2;
  }
  unzFile zip = unzOpen64(argv[1]);
  if (!zip) return 1;
  std::string prefix = argv[2], sample;
  std::uint64_t total = 0;
  for (int at = unzGoToFirstFile(zip); at == UNZ_OK; at = unzGoToNextFile(zip)) {
    unz_file_info64 info{};
    char name[512];
    unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
    if (!std::string(name).starts_with(prefix)) continue;
    total += info.uncompressed_size;
    if (sample.size() >= SAMPLE_BYTES || unzOpenCurrentFile(zip) != UNZ_OK) continue;
    char buffer[1 << 16];
    for (int n; sample.size() < SAMPLE_BYTES && (n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0;)
      sample.append(buffer, static_cast<std::size_t>(n));
    unzCloseCurrentFile(zip);
  }
  unzClose(zip);
  std::string out = std::string(argv[1]) + ".deflate";
  double one = deflate_seconds(sample, 1, out), all = deflate_seconds(sample, 0, out);
  std::filesystem::remove(out);
  double mb = static_cast<double>(sample.size()) / 1e6;
  std::printf("%.0f MB sample of %.2f GB: 1 worker %.0f MB/s, all workers %.0f MB/s; all of it on 1 worker %.1f s\n",
              mb, static_cast<double>(total) / 1e9, mb / one, mb / all, static_cast<double>(total) / 1e6 / (mb / one));
  return 0;
}
