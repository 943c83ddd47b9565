#include "writers/output.hpp"

#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "engine/files.hpp"

namespace parlevo {

// The file is declared first, so the stream and the package let go of it before it is removed.
struct Output::State {
  WriterKind kind = WriterKind::Stream;
  std::optional<ReplacementFile> file;
  std::unique_ptr<TextSink> own_stream;
  TextSink* stream = nullptr;
  std::optional<Package> package;
  std::string path, destination;
  ObserverSource observe;

  void start_stream() {
    own_stream = std::make_unique<TextSink>(file_destination(file->fd()), observe ? observe() : WriteObserver{});
    stream = own_stream.get();
  }
};

Output::Output(std::unique_ptr<State> state) : state_(std::move(state)) {}

Output::Output(TextSink& memory) : state_(std::make_unique<State>()) { state_->stream = &memory; }

Output::Output(Output&&) noexcept = default;

Output::~Output() = default;

std::expected<Output, std::string> Output::open(WriterKind kind, const std::string& destPath, ObserverSource observe) {
  auto state = std::make_unique<State>();
  state->kind = kind;
  state->destination = destPath;
  if (kind == WriterKind::Database || kind == WriterKind::Bridge) {
    state->path = destPath;
    return Output(std::move(state));
  }
  auto file = ReplacementFile::create(destPath);
  if (!file) return std::unexpected(std::move(file.error()));
  state->file.emplace(std::move(*file));
  state->path = state->file->temporary_path();
  if (kind == WriterKind::Package) {
    auto package = Package::create(state->path);
    if (!package) return std::unexpected(std::move(package.error()));
    state->package.emplace(std::move(*package));
  } else {
    state->observe = std::move(observe);
    state->start_stream();
  }
  return Output(std::move(state));
}

TextSink& Output::stream() {
  if (!state_->stream) throw std::logic_error("this output is no stream");
  return *state_->stream;
}

Package& Output::package() {
  if (!state_->package) throw std::logic_error("this output is no package");
  return *state_->package;
}

const std::string& Output::path() const { return state_->path; }

const std::string& Output::destination() const { return state_->destination; }

std::expected<void, std::string> Output::replace_stream(std::string_view content) {
  TextSink& sink = stream();
  if (state_->own_stream) {
    (void)sink.finish();  // waits for the writes in flight; the bytes go anyway
    state_->own_stream.reset();
    int fd = state_->file->fd();
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) return std::unexpected(system_error_text(errno));
    state_->start_stream();
  }
  state_->stream->text().assign(content);
  return {};
}

std::expected<void, std::string> Output::commit() {
  if (state_->package) {
    if (auto finished = state_->package->finish(); !finished) return finished;
  } else if (state_->own_stream) {
    if (auto finished = state_->own_stream->finish(); !finished) return finished;
  }
  if (!state_->file) return {};
  return state_->file->commit();
}

}  // namespace parlevo
