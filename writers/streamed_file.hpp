#pragma once
// A writer that creates its output file itself streams into it through a sink, as the engine
// streams the text outputs.
#include <expected>
#include <string>
#include <string_view>

#include "engine/files.hpp"
#include "engine/sink.hpp"

namespace parlevo {

// Texts put before the system's text of a failed write and of a failed close.
struct StreamedFileErrors {
  std::string_view write_prefix, close_prefix;
};

// Creates (or cuts to 0 bytes) the file at `path` and runs `write(TextSink&)`, which gives
// nothing or an error text; the file is created only once `write` may run.
template <class Write>
[[nodiscard]] std::expected<void, std::string> stream_to_file(const std::string& path, Write&& write,
                                                              StreamedFileErrors errors = {}) {
  auto file = create_output_file(path);
  if (!file) return std::unexpected(std::move(file.error()));
  {
    TextSink sink(file_destination(file->get()));
    if (auto written = write(sink); !written) return written;
    if (auto finished = sink.finish(); !finished)
      return std::unexpected(std::string(errors.write_prefix) + finished.error());
  }
  if (auto closed = file->close(); !closed) return std::unexpected(std::string(errors.close_prefix) + closed.error());
  return {};
}

}  // namespace parlevo
