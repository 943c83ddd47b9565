#include "writers/output.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

#include "engine/files.hpp"

namespace parlevo {

// The file is declared first, so the stream and the package let go of it before it is removed.
struct Output::State {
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

namespace {

bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// ".accdb" of "/a/chat.accdb"; nothing for a name without one.
std::string_view extension_of(std::string_view path) {
  std::size_t dot = path.rfind('.'), slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

Output::Output(std::unique_ptr<State> state) : state_(std::move(state)) {}

Output::Output(TextSink& memory) : state_(std::make_unique<State>()) { state_->stream = &memory; }

Output::Output(Output&&) noexcept = default;

Output::~Output() = default;

std::expected<Output, std::string> Output::open(WriterKind kind, const std::string& destPath, ObserverSource observe) {
  auto state = std::make_unique<State>();
  state->destination = destPath;
  // An existing database is changed in place, in its own transaction, so that its other tables stay.
  if (kind == WriterKind::Database && exists(destPath)) {
    state->path = destPath;
    return Output(std::move(state));
  }
  // The companion is given a path that ends as the destination does, for an engine that goes by it.
  auto file = ReplacementFile::create(destPath, kind == WriterKind::Bridge ? extension_of(destPath) : "");
  if (!file && kind == WriterKind::Database) {
    state->path = destPath;  // SQLite says what keeps it from creating the database there
    return Output(std::move(state));
  }
  if (!file) return std::unexpected(std::move(file.error()));
  state->file.emplace(std::move(*file));
  state->path = state->file->temporary_path();
  if (kind == WriterKind::Bridge) {
    state->file->leave_to_program();
  } else if (kind == WriterKind::Package) {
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

std::expected<bool, std::string> Output::place_database() {
  if (!state_->file) return true;
  auto placed = state_->file->commit_without_replacing();
  if (!placed) return placed;
  state_->file.reset();
  if (!*placed) state_->path = state_->destination;
  return placed;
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
