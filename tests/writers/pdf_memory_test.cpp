// Memory that runs out inside Cairo while pages are drawn ends the PDF with the memory answer,
// not with a compilation error.
//
// This binary replaces malloc: once armed, every allocation that Cairo itself asks for fails, as
// where the memory ran out during a drawing call.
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

std::atomic<bool> armed = false;
std::atomic<long> refused = 0;
thread_local bool asking = false;  // dladdr may allocate in turn

bool cairo_asks(void* caller) {
  asking = true;
  Dl_info info{};
  bool cairo = dladdr(caller, &info) && info.dli_fname && std::strstr(info.dli_fname, "libcairo");
  asking = false;
  return cairo;
}

}  // namespace

// The sanitizers bring their own allocator.
#ifndef PARLEVO_SANITIZED
extern "C" void* __libc_malloc(std::size_t bytes);

extern "C" void* malloc(std::size_t bytes) {
  if (armed.load(std::memory_order_relaxed) && !asking && cairo_asks(__builtin_return_address(0))) {
    ++refused;
    errno = ENOMEM;
    return nullptr;
  }
  return __libc_malloc(bytes);
}
#endif

TEST(compile_typeset_pdf, cairo_running_out_of_memory_gets_the_memory_answer) {
#ifdef PARLEVO_SANITIZED
  GTEST_SKIP() << "the sanitizers replace the allocator this test fails";
#endif
  constexpr std::size_t BLOCKS = 6000, ARMED_AT = 3000;
  parlevo::TypesetWorld world = parlevo::build_typeset_world("page title=\"Chat Export\"\n", {});
  parlevo::TextSink out;
  auto compiled = parlevo::compile_typeset_pdf(
      world, BLOCKS,
      [](std::size_t index, std::string& markup) {
        if (index == ARMED_AT) armed = true;
        markup += "bubble sender=\"user " + std::to_string(index % 5) + "\" text=\"message " + std::to_string(index) +
                  " of a chat that goes on and on\"\n";
      },
      out);
  armed = false;
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error(), parlevo::OUT_OF_MEMORY_TEXT);
  EXPECT_GT(refused, 0);
}
