#pragma once
// The one shape of every writer, and the seam it writes into:
//
//   std::expected<void, std::string> write_x(const RecordList& records, const WriterArgs& args, Output& out);
//
// The format table points at such functions. The conversion opens the Output the way the
// writer's kind needs it, runs the writer, and commits the output only when the writer gave no
// error: the destination then takes the new content whole, and otherwise stays as it was.
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/records.hpp"
#include "engine/sink.hpp"
#include "writers/package.hpp"

namespace parlevo {

enum class WriterKind {
  Stream,    // appends the file's bytes to out.stream()
  Package,   // adds the entries of its ZIP package to out.package()
  Database,  // fills the database file at out.path() itself
  Bridge,    // hands the records to a companion that writes out.path()
};

// What a writer gets besides the records.
struct WriterArgs {
  std::string_view label{};  // the format label, for a writer that serves several
  std::string_view icon{};   // the chosen platform's icon, an image data URL or any text
};

class Output;
using WriterFn = std::expected<void, std::string> (*)(const RecordList&, const WriterArgs&, Output&);

class Output {
 public:
  // Opens the destination for a writer of `kind`; the observer `observe` gives sees the bytes
  // of a stream as they are written. Every output is written to a temporary path beside the
  // destination that commit() renames over it, but for a database: an existing one is changed
  // in place, and a new one is moved into place by place_database(), never over another file.
  [[nodiscard]] static std::expected<Output, std::string> open(WriterKind kind, const std::string& destPath,
                                                               ObserverSource observe = {});
  // A stream kept in memory, in `memory.text()`.
  explicit Output(TextSink& memory);
  Output(Output&&) noexcept;
  Output& operator=(Output&&) = delete;
  ~Output();  // an output never committed leaves the destination as it was

  TextSink& stream();
  Package& package();
  const std::string& path() const;
  // The path the output takes in the end.
  const std::string& destination() const;

  // Drops what the writer streamed so far: the output is `content` instead (a writer whose
  // whole output becomes a failure text).
  [[nodiscard]] std::expected<void, std::string> replace_stream(std::string_view content);

  // Moves the new database the writer built at path() into the destination's place, unless a
  // file has appeared there meanwhile: false then, and path() is the destination, for the writer
  // to write into as into any existing database. True for a database changed in place.
  [[nodiscard]] std::expected<bool, std::string> place_database();

  // Finishes what the writer wrote and puts it in the destination's place.
  [[nodiscard]] std::expected<void, std::string> commit();

  struct State;

 private:
  explicit Output(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace parlevo
