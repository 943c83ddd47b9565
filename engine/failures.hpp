#pragma once
// The texts of failures that are no fault of the input: memory running out, a thread the system
// would not start. Wherever such an exception is caught, it becomes one of these texts.
#include <atomic>
#include <exception>
#include <new>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>

namespace parlevo {

inline constexpr std::string_view OUT_OF_MEMORY_TEXT = "Not enough memory to convert this file";

// The error text of the exception being handled; call it only inside a catch block.
inline std::string current_failure_text() {
  try {
    throw;
  } catch (const std::bad_alloc&) {
    return std::string(OUT_OF_MEMORY_TEXT);
  } catch (const std::system_error& error) {  // a thread the system would not start
    if (error.code() == std::errc::resource_unavailable_try_again || error.code() == std::errc::not_enough_memory)
      return std::string(OUT_OF_MEMORY_TEXT);
    return "Conversion failed: " + std::string(error.what());
  } catch (const std::exception& error) {
    return "Conversion failed: " + std::string(error.what());
  } catch (...) {
    return "Conversion failed";
  }
}

// The one place an exception passes through C frames, for libbson and avro-c, whose own
// allocator these are: on a null allocation libbson ends the process and avro-c reads through
// it, and neither lets its caller allocate what it will take. Both are built with unwind tables
// (as everything on this platform), and what they were building is owned by our side, which
// frees it as the exception passes.
inline void* checked_allocation(void* memory) {
  if (!memory) throw std::bad_alloc();
  return memory;
}

// The memory test's view of the guards below: called with the guarded callback's name as its
// work starts, inside the guard, so that a failure can be made there. Unset outside that test.
inline std::atomic<void (*)(const char* callback)> guarded_work_watcher = nullptr;

// Runs `work` where nothing may be thrown (a C library's callback): what it throws is kept in
// `kept` (the first only) for the caller to answer with once the library has returned, and
// `failed`, the library's error code, is given instead.
template <class Result, class Work>
Result keep_failure(std::exception_ptr& kept, Result failed, Work&& work,
                    std::source_location callback = std::source_location::current()) {
  try {
    if (auto watch = guarded_work_watcher.load(std::memory_order_relaxed)) watch(callback.function_name());
    return work();
  } catch (...) {
    if (!kept) kept = std::current_exception();
    return failed;
  }
}

// The error text of a failure caught earlier (on another thread, or inside a C library's
// callback, where it could not be let through).
inline std::string failure_text(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (...) {
    return current_failure_text();
  }
}

}  // namespace parlevo
