#pragma once
// Large buffers in huge pages where the system offers them: touching fresh memory costs more
// than most work done on it, and huge pages make those first touches 512 times fewer.
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace parlevo {

inline constexpr std::size_t HUGE_PAGE_SIZE = std::size_t{2} << 20;

inline std::size_t round_to_huge_pages(std::size_t bytes) {
  return (bytes + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
}

// Maps round_to_huge_pages(bytes) of zeroed memory aligned to a huge page; null on failure.
inline void* map_pages(std::size_t bytes) {
  std::size_t size = round_to_huge_pages(bytes);
  void* raw = mmap(nullptr, size + HUGE_PAGE_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto start = reinterpret_cast<std::uintptr_t>(raw);
  auto aligned = (start + HUGE_PAGE_SIZE - 1) & ~(HUGE_PAGE_SIZE - 1);
  if (aligned > start) munmap(raw, aligned - start);
  munmap(reinterpret_cast<void*>(aligned + size), start + HUGE_PAGE_SIZE - aligned);
  madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

inline void unmap_pages(void* data, std::size_t bytes) { munmap(data, round_to_huge_pages(bytes)); }

// For containers that grow large: small blocks from the heap, large ones in huge pages.
template <class T>
struct PageAllocator {
  using value_type = T;
  PageAllocator() = default;
  template <class U>
  PageAllocator(const PageAllocator<U>&) {}

  T* allocate(std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE_SIZE) return static_cast<T*>(::operator new(bytes));
    void* data = map_pages(bytes);
    if (!data) throw std::bad_alloc();
    return static_cast<T*>(data);
  }
  void deallocate(T* data, std::size_t n) {
    std::size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE_SIZE)
      ::operator delete(data);
    else
      unmap_pages(data, bytes);
  }
  template <class U>
  bool operator==(const PageAllocator<U>&) const {
    return true;
  }
};

// A vector for large temporary arrays (one entry per record, say).
template <class T>
using PageVector = std::vector<T, PageAllocator<T>>;

}  // namespace parlevo
