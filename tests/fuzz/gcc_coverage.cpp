// Coverage feedback for libFuzzer from code that g++ compiled.
//
// g++ has no -fsanitize=fuzzer and only emits the old per-edge callback
// (-fsanitize-coverage=trace-pc), which libFuzzer no longer accepts (its own
// definition aborts; the build weakens it so this one wins). libFuzzer does read
// counters from the "__libfuzzer_extra_counters" section on Linux, so the callback
// hashes the calling PC into such counters. The integer comparison callbacks of
// -fsanitize-coverage=trace-cmp are libFuzzer's own; g++ also traces floating-point
// comparisons, which libFuzzer has no use for.
#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t COUNTERS = 1 << 16;
}

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used)) std::uint8_t parlevo_pc_counters[COUNTERS];

__attribute__((no_sanitize_address, no_sanitize_undefined)) void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  ++parlevo_pc_counters[(pc ^ (pc >> 16)) & (COUNTERS - 1)];
}

void __sanitizer_cov_trace_cmpf(float, float) {}
void __sanitizer_cov_trace_cmpd(double, double) {}

}  // extern "C"
