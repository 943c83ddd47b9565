#pragma once
// The texts of failures that are no fault of the input: memory running out, a thread the system
// would not start. Wherever such an exception is caught, it becomes one of these texts.
#include <exception>
#include <new>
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

}  // namespace parlevo
