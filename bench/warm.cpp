// Touches and frees a block of memory before a measured run. On a virtual machine that hands
// memory freed for a few seconds back to its host, the first touch of such memory costs many
// times a normal page fault; a run that needs more memory than the run before it freed would
// pay for that, which is no property of the tool measured.
#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>
#include <vector>

int main(int argc, char** argv) {
  std::size_t bytes = 0;
  std::string_view arg = argc == 2 ? argv[1] : "";
  if (std::from_chars(arg.data(), arg.data() + arg.size(), bytes).ec != std::errc{} || bytes == 0) {
    std::fprintf(stderr, "usage: parlevo-bench-warm BYTES\n");
    return 2;
  }
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (block == MAP_FAILED) {
    std::perror("parlevo-bench-warm");
    return 1;
  }
  madvise(block, bytes, MADV_HUGEPAGE);
  auto* base = static_cast<char*>(block);
  const std::size_t threads = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t share = (bytes + threads - 1) / threads;
  std::vector<std::jthread> workers;
  for (std::size_t t = 0; t < threads; ++t)
    workers.emplace_back([=] {
      std::size_t begin = std::min(bytes, t * share), end = std::min(bytes, begin + share);
      for (std::size_t at = begin; at < end; at += 4096) base[at] = 1;
    });
  return 0;
}
