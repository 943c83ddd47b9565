/*
 * Checks the SHA-256 digests and the audit log that a conversion can add to its output.
 * sha256_file is first pinned to known digests and then serves as the reference: the
 * run_conversion tests hash the files on disk themselves and look for that digest in the result
 * text and the log. audit_log_text is compared whole, which needs the time held still by the
 * FixedClock fixture. The last tests cover a log that cannot be written, an output of zero bytes
 * and outputs of more than 12 MiB.
 */
#include "convert/audit.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "convert/conversion.hpp"
#include "convert/digest.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using namespace std::chrono;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;

namespace {

// SHA-256 of zero bytes, in the lower-case hex that sha256_file returns.
constexpr std::string_view EMPTY_DIGEST = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view ABC_DIGEST = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Sets both switches explicitly, so a case does not depend on the defaults of ConvertOptions.
ConvertOptions options_for(bool hashing, bool auditing) {
  ConvertOptions options;
  options.format = "CSV";
  options.filter = "All Data";
  options.hashing = hashing;
  options.auditLogging = auditing;
  return options;
}

// Holds clock_now() at one instant while a test runs. Tests that compare a timestamp must use
// TEST_F with this fixture.
class FixedClock : public ::testing::Test {
 protected:
  // The 250 ms show that the log keeps milliseconds: this instant is printed as
  // 2024-05-01T12:30:05.250+00:00.
  void SetUp() override { set_fixed_clock(sys_days(2024y / May / 1) + 12h + 30min + 5s + 250ms); }
  // The fixed time is set outside the fixture object, so it would outlive the test if it were not
  // cleared here.
  void TearDown() override { set_fixed_clock(std::nullopt); }
};

}  // namespace

TEST(sha256_file, digests_files_and_reports_failures) {
  TempDir dir;
  EXPECT_EQ(sha256_file(dir.write("abc", "abc")), ABC_DIGEST);
  EXPECT_EQ(sha256_file(dir.write("empty", "")), EMPTY_DIGEST);
  std::string big(100000, 'x');
  // 32 digest bytes at two hex digits a byte give 64 characters, whatever the input length.
  EXPECT_EQ(sha256_file(dir.write("big", big))->size(), 64u);
  EXPECT_EQ(sha256_file(dir.path("missing")).error(), "No such file or directory");
  // A folder has to fail as well; just the failure is checked here, not its text.
  EXPECT_FALSE(sha256_file(dir.root().string()));
}

TEST_F(FixedClock, audit_log_has_seventeen_lines) {
  ConvertOptions options = options_for(false, true);
  // Holds quotes, a backslash and a line feed. The log must print them escaped inside quotes,
  // since a raw line feed would split the Date Filter entry and make eighteen lines out of
  // seventeen.
  options.filter = "Say \"hi\"\\\n";
  options.PIIMasking = true;
  // No input path is given, yet the log shows IN: the digests are printed as the caller passes
  // them.
  std::optional<std::string> input;
  std::string dest = "/out/chat.csv";
  std::string text = audit_log_text({options, input, dest, 42, ENGINE_LABEL}, "IN", "OUT", clock_now());
  EXPECT_EQ(text,
            "TOLLMARCH FORENSIC AUDIT LOG\n"
            "============================\n"
            "Timestamp (UTC): 2024-05-01T12:30:05.250+00:00\n"
            "Conversion Format: CSV\n"
            "Output Path: /out/chat.csv\n"
            "Execution Engine: TollmarchEngine (v3.0.0)\n"
            "Records Processed: 42\n"
            "\n"
            "--- Hashes ---\n"
            "Input Source Hash (SHA-256): IN\n"
            "Output File Hash (SHA-256): OUT\n"
            "\n"
            "--- Filters Applied ---\n"
            "Date Filter: \"Say \\\"hi\\\"\\\\\\n\"\n"
            "PII Masking: true\n"
            "Deduplication: false\n"
            "UTC Normalization: false");
}

TEST(run_conversion, digest_and_audit_as_the_options_ask) {
  TempDir dir;
  std::string input = dir.write("in.json", R"([{"text":"a"}])");
  const std::string done = "Export complete: 1 records \u2192 CSV (" + dir.path("out.csv") + ")";
  const struct {
    std::string_view name;
    bool hashing, auditing, inline_data;
  } cases[] = {
      {"neither", false, false, false},
      {"hashing only", true, false, false},
      {"audit only", false, true, false},
      {"both, inline input", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one destination. A log left by "audit only" would otherwise satisfy the
    // existence check of the last case even if that run wrote none.
    std::filesystem::remove(dir.path("out.csv.audit.txt"));
    std::optional<std::string> path = c.inline_data ? std::nullopt : std::optional(input);
    std::optional<JsonDocument> data;
    if (c.inline_data) data = *parse_json_document(R"([{"text":"a"}])");
    auto result = run_conversion(path, data, options_for(c.hashing, c.auditing), dir.path("out.csv"));
    ASSERT_TRUE(result) << result.error();
    // Hashed again from the finished file, so the digest reported by the conversion is compared
    // with what is really on disk.
    std::string output_digest = *sha256_file(dir.path("out.csv"));
    std::string expected = done;
    // The digest line comes before the audit line when both are on; swapping these two steps would
    // break the last case.
    if (c.hashing) expected += "\n[SHA-256] Output: " + output_digest;
    if (c.auditing) expected += "\nAudit log saved (*.audit.txt)";
    EXPECT_EQ(*result, expected);
    EXPECT_EQ(std::filesystem::exists(dir.path("out.csv.audit.txt")), c.auditing);
    if (!c.auditing) continue;
    std::string log = read_file(dir.path("out.csv.audit.txt"));
    // Inline data has no file to hash, so the log carries a fixed phrase in place of the digest.
    std::string input_digest = c.inline_data ? "Unavailable (In-memory payload)" : *sha256_file(input);
    // The line feeds on both sides make the match cover a whole log line, not part of one.
    EXPECT_NE(log.find("\nInput Source Hash (SHA-256): " + input_digest + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("\nOutput File Hash (SHA-256): " + output_digest + "\n"), std::string::npos) << log;
  }
}

TEST(run_conversion, an_audit_log_that_cannot_be_written_is_left_out) {
  TempDir dir;
  std::filesystem::create_directories(dir.path("out.csv.audit.txt"));  // a folder in its place
  // The export itself still succeeds; the failed log shows only in the missing "Audit log saved"
  // line.
  auto result = run_conversion(std::nullopt, *parse_json_document("[]"), options_for(false, true), dir.path("out.csv"));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(*result, "Export complete: 0 records \u2192 CSV (" + dir.path("out.csv") + ")");
}

TEST(run_conversion, an_empty_output_gets_the_digest_of_nothing) {
  TempDir dir;
  auto result = run_conversion(std::nullopt, *parse_json_document("[]"), options_for(true, false), dir.path("out.csv"));
  ASSERT_TRUE(result) << result.error();
  // Zero records give a CSV of zero bytes, without even a header. With auditing off, the digest is
  // the last thing in the text.
  EXPECT_TRUE(result->ends_with("\n[SHA-256] Output: " + std::string(EMPTY_DIGEST)));
}

TEST(run_conversion, the_digest_of_a_large_streamed_output_is_that_of_the_file) {
  TempDir dir;
  std::string json = "[";
  for (int i = 0; i < 200000; ++i) {
    if (i) json += ',';
    json += R"({"text":"message number )" + std::to_string(i) + R"( with some words to make it longer"})";
  }
  std::string input = dir.write("in.json", json + "]");
  // CSV runs a listed writer and JSON the fallback that writes the input back, so both ways of
  // streaming are hashed.
  for (std::string format : {"CSV", "JSON"}) {
    SCOPED_TRACE(format);
    ConvertOptions options = options_for(true, true);
    options.format = format;
    auto result = run_conversion(input, std::nullopt, options, dir.path("out"));
    ASSERT_TRUE(result) << result.error();
    ASSERT_GT(std::filesystem::file_size(dir.path("out")), std::uintmax_t{12} << 20);  // several buffers
    // The closing line feed is there because auditing is on and its line follows the digest.
    EXPECT_TRUE(result->find("\n[SHA-256] Output: " + *sha256_file(dir.path("out")) + "\n") != std::string::npos);
    EXPECT_NE(read_file(dir.path("out.audit.txt")).find("Input Source Hash (SHA-256): " + *sha256_file(input)),
              std::string::npos);
  }
}
