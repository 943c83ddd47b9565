#pragma once
// The trail a conversion can leave: the output's digest in the result text and an audit log
// beside the output.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/clock.hpp"
#include "engine/options.hpp"
#include "engine/sink.hpp"

namespace parlevo {

inline constexpr std::string_view ENGINE_LABEL = "TollmarchEngine (v3.0.0)";
inline constexpr std::string_view AUDIT_FILE_SUFFIX = ".audit.txt";

// What the audit log records of one finished conversion.
struct ConversionFacts {
  const ConvertOptions& options;
  const std::optional<std::string>& filePath;  // none for inline data
  const std::string& destPath;
  std::size_t record_count;
  std::string_view engine_label;
};

// The digests the options ask for, made while the conversion runs: the input file's (for the
// audit log) from the very bytes the conversion loaded, the output's from the bytes as they are
// written (or from the file once written, for outputs not streamed).
class ConversionDigests {
 public:
  ConversionDigests(const ConvertOptions& options, const std::optional<std::string>& filePath);
  ~ConversionDigests();
  ConversionDigests(const ConversionDigests&) = delete;
  ConversionDigests& operator=(const ConversionDigests&) = delete;

  bool wanted() const { return wanted_; }
  // Hands the input's bytes, as loaded, to the digest; empty when the audit log is not wanted.
  WriteObserver input_observer();
  // Hands the bytes written to the output to the digest, afresh at each call; empty when no
  // digest is wanted.
  ObserverSource output_observers();
  std::string input_digest();
  std::string output_digest(const std::string& destPath);

 private:
  struct State;
  bool wanted_;
  std::unique_ptr<State> state_;
};

// The 17 lines of the audit log, without a line break after the last.
std::string audit_log_text(const ConversionFacts& facts, std::string_view input_digest, std::string_view output_digest,
                           ClockTime now);
// Writes the audit log beside the output; false when the file could not be written.
bool write_audit_log(const ConversionFacts& facts, std::string_view input_digest, std::string_view output_digest);
// Adds the digest line and writes the audit log as the options ask; gives the final result text.
// Never fails: a file that cannot be read gives "Unavailable", an unwritable log no note.
std::string append_digest_and_audit(std::string result, const ConversionFacts& facts, ConversionDigests& digests);

}  // namespace parlevo
