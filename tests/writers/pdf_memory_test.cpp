// Memory that runs out inside the libraries that shape and draw the pages ends the PDF with the
// memory answer: not with a compilation error (Cairo reports it as a status), nor with a file
// answered as complete whose texts are boxes (Pango only warns when HarfBuzz could not shape).
//
// This binary replaces malloc: once armed, every allocation that the armed library itself asks
// for fails, as where the memory ran out inside it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/failures.hpp"
#include "engine/sink.hpp"
#include "writers/documents/typeset.hpp"

namespace {

std::atomic<const char*> armed = nullptr;  // the library whose allocations fail
std::atomic<long> refused_count = 0;
thread_local bool asking = false;  // dladdr may allocate in turn

bool refuses(void* caller) {
  const char* library = armed.load(std::memory_order_relaxed);
  if (!library || asking) return false;
  asking = true;
  Dl_info info{};
  bool refused = dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, library);
  asking = false;
  if (refused) ++refused_count;
  return refused;
}

}  // namespace

// The sanitizers bring their own allocator.
#ifndef PARLEVO_SANITIZED
extern "C" void* __libc_malloc(std::size_t bytes);
extern "C" void* __libc_calloc(std::size_t count, std::size_t bytes);
extern "C" void* __libc_realloc(void* memory, std::size_t bytes);

extern "C" void* malloc(std::size_t bytes) {
  if (refuses(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(bytes);
}
extern "C" void* calloc(std::size_t count, std::size_t bytes) {
  if (refuses(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_calloc(count, bytes);
}
extern "C" void* realloc(void* memory, std::size_t bytes) {
  if (refuses(__builtin_return_address(0))) {
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_realloc(memory, bytes);
}
#endif

TEST(compile_typeset_pdf, a_library_running_out_of_memory_gets_the_memory_answer) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers replace the allocator this test fails";
#endif
  constexpr std::size_t BLOCKS = 6000, ARMED_AT = 3000;
  for (const char* library : {"libcairo", "libharfbuzz"}) {
    SCOPED_TRACE(library);
    refused_count = 0;
    parlevo::TypesetWorld world = parlevo::build_typeset_world("page title=\"Chat Export\"\n", {});
    parlevo::TextSink out;
    auto compiled = parlevo::compile_typeset_pdf(
        world, BLOCKS,
        [library](std::size_t index, std::string& markup) {
          if (index == ARMED_AT) armed = library;
          markup += "bubble sender=\"user " + std::to_string(index % 5) + "\" text=\"message " + std::to_string(index) +
                    " of a chat that goes on and on\"\n";
        },
        out);
    armed = nullptr;
    EXPECT_GT(refused_count, 0);
    ASSERT_FALSE(compiled);
    EXPECT_EQ(compiled.error(), parlevo::OUT_OF_MEMORY_TEXT);
  }
}
