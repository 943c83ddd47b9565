#pragma once
// The format labels: for each, its file extension, whether the interface offers it, and the
// writer that serves it.
#include <span>
#include <string>
#include <string_view>

#include "writers/output.hpp"

namespace parlevo {

struct FormatRow {
  std::string_view label;      // matched exactly
  std::string_view extension;  // lower case, no dot; empty for a label not offered
  bool offered;                // listed by the interface
  WriterKind kind;             // how the conversion opens the writer's output
  WriterFn write;
};

// Every label with a writer of its own: the 35 offered ones, then "VCF".
std::span<const FormatRow> format_table();
// The row of a label, or null for a text that selects the JSON fallback.
const FormatRow* find_format(std::string_view label);
// The extension of one of the offered labels; "json" for any other text.
std::string file_extension_for(std::string_view label);

}  // namespace parlevo
