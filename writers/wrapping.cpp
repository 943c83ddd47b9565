#include "writers/wrapping.hpp"

namespace parlevo {

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for_each_wrapped_line(text, width, line, [&](std::string_view wrapped) { lines.emplace_back(wrapped); });
  return lines;
}

}  // namespace parlevo
