#include "convert/audit.hpp"

#include <fmt/format.h>

#include <optional>

#include "convert/digest.hpp"
#include "engine/fields.hpp"
#include "engine/sink.hpp"

namespace parlevo {

namespace {

std::string digest_or_unavailable(const std::string& path) {
  auto digest = sha256_file(path);
  return digest ? *digest : std::string("Unavailable");
}

std::string_view flag(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string audit_log_text(const ConversionFacts& facts, std::string_view input_digest, std::string_view output_digest,
                           ClockTime now) {
  const ConvertOptions& options = facts.options;
  return fmt::format(
      "TOLLMARCH FORENSIC AUDIT LOG\n"
      "============================\n"
      "Timestamp (UTC): {}\n"
      "Conversion Format: {}\n"
      "Output Path: {}\n"
      "Execution Engine: {}\n"
      "Records Processed: {}\n"
      "\n"
      "--- Hashes ---\n"
      "Input Source Hash (SHA-256): {}\n"
      "Output File Hash (SHA-256): {}\n"
      "\n"
      "--- Filters Applied ---\n"
      "Date Filter: {}\n"
      "PII Masking: {}\n"
      "Deduplication: {}\n"
      "UTC Normalization: {}",
      utc_rfc3339(now), options.format, facts.destPath, facts.engine_label, facts.record_count, input_digest,
      output_digest, quoted_literal(options.filter), flag(options.PIIMasking), flag(options.deduplicate),
      flag(options.utcNormalized));
}

bool write_audit_log(const ConversionFacts& facts, std::string_view input_digest, std::string_view output_digest) {
  std::string text = audit_log_text(facts, input_digest, output_digest, clock_now());
  return write_file(facts.destPath + std::string(AUDIT_FILE_SUFFIX), text).has_value();
}

struct ConversionDigests::State {
  bool auditing = false;
  bool inline_input = false;
  Sha256Stream input;
  std::optional<Sha256Stream> output;
  bool input_loaded = false, output_streamed = false;
};

ConversionDigests::ConversionDigests(const ConvertOptions& options, const std::optional<std::string>& filePath)
    : wanted_(options.hashing.value_or(false) || options.auditLogging.value_or(false)) {
  if (!wanted_) return;
  state_ = std::make_unique<State>();
  state_->auditing = options.auditLogging.value_or(false);  // only the audit log shows the input's digest
  state_->inline_input = !filePath;
}

ConversionDigests::~ConversionDigests() = default;

WriteObserver ConversionDigests::input_observer() {
  if (!state_ || !state_->auditing) return {};
  return [state = state_.get()](std::string_view bytes) {
    state->input.update(bytes);
    state->input_loaded = true;
  };
}

ObserverSource ConversionDigests::output_observers() {
  if (!wanted_) return {};
  return [state = state_.get()]() -> WriteObserver {
    state->output.emplace();
    state->output_streamed = false;
    return [state](std::string_view bytes) {
      state->output->update(bytes);
      state->output_streamed = true;
    };
  };
}

std::string ConversionDigests::input_digest() {
  if (state_->inline_input) return "Unavailable (In-memory payload)";
  return state_->input_loaded ? state_->input.finish() : std::string("Unavailable");
}

std::string ConversionDigests::output_digest(const std::string& destPath) {
  return state_->output_streamed ? state_->output->finish() : digest_or_unavailable(destPath);
}

std::string append_digest_and_audit(std::string result, const ConversionFacts& facts, ConversionDigests& digests) {
  bool hashing = facts.options.hashing.value_or(false);
  bool auditing = facts.options.auditLogging.value_or(false);
  if (!hashing && !auditing) return result;
  std::string output_digest = digests.output_digest(facts.destPath);
  if (hashing) result += "\n[SHA-256] Output: " + output_digest;
  if (auditing && write_audit_log(facts, digests.input_digest(), output_digest))
    result += "\nAudit log saved (*.audit.txt)";
  return result;
}

}  // namespace parlevo
