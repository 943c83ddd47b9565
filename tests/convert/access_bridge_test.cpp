// The Access formats go through a companion beside the executable. The tests put a copy of the
// command-line driver in a folder of its own with a fake companion script beside it, so the
// companion's answers, its files and its output are the test's to choose; the last one runs the
// built driver with the real companion.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/access_bridge.hpp"
#include "convert/conversion.hpp"
#include "engine/files.hpp"
#include "engine/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/writers/writer_test_support.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;
using parlevo::testing::write_output_file;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view TWO_MESSAGES = R"([{"sender":"Ann","text":"hi"},{"sender":"Bo","text":"yo"}])";
constexpr std::string_view OLD_OUTPUT = "a database of an earlier conversion";
constexpr std::string_view INSTALL_HINT =
    " format, Microsoft Access Database Engine (64-bit) must be installed.\nDownload: "
    "https://www.microsoft.com/en-us/download/details.aspx?id=54920";

std::string export_failed(std::string_view label, std::string_view detail) {
  return std::string(label) + " export failed: " + std::string(detail) + "\n\nTo export to " + std::string(label) +
         std::string(INSTALL_HINT);
}

std::string shell_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string json_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

struct Answer {
  bool ok = false;
  std::string text;  // the value's text, or the error
};

// A folder with the driver in app/, the input and the outputs in out/.
class BridgeFolder {
 public:
  // Without a driver given, a copy of the built one, alone in the folder's app/.
  explicit BridgeFolder(std::string driver = {}) : driver_(std::move(driver)) {
    fs::create_directories(dir_.root() / "app");
    fs::create_directories(dir_.root() / "out");
    if (!driver_.empty()) return;
    driver_ = dir_.path("app/parlevo-invoke");
    fs::copy_file(PARLEVO_INVOKE, driver_);
    fs::permissions(driver_, fs::perms::owner_all);
  }

  const std::string& driver() const { return driver_; }
  std::string companion() const { return dir_.path("app/TollmarchBridge.exe"); }
  std::string path(std::string_view name) const { return dir_.path(name); }
  std::string out(std::string_view name) const { return dir_.path("out/" + std::string(name)); }
  std::string write(std::string_view name, std::string_view bytes) const { return dir_.write(name, bytes); }

  void put_companion(std::string_view script, fs::perms perms = fs::perms::owner_all) const {
    dir_.write("app/TollmarchBridge.exe", "#!/bin/sh\n" + std::string(script) + "\n");
    fs::permissions(companion(), perms);
  }

  // Runs convert_chat_data through the driver copy.
  Answer convert(const std::string& input, const std::string& dest, std::string_view label,
                 std::string_view extra_options = "") const {
    std::string args =
        dir_.write("args.json", "{\"filePath\":" + json_text(input) + ",\"destPath\":" + json_text(dest) +
                                    ",\"options\":{\"format\":" + json_text(label) +
                                    R"(,"icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                                    R"("utcNormalized":false,"filter":"All Data")" +
                                    std::string(extra_options) + "}}");
    std::string answer = dir_.path("answer.json");
    std::string command =
        shell_quoted(driver()) + " convert_chat_data " + shell_quoted(args) + " > " + shell_quoted(answer);
    EXPECT_EQ(std::system(command.c_str()), 0);
    auto line = parse_json_document(read_file(answer));
    if (!line || !line->root.is_object()) {
      ADD_FAILURE() << "not an answer line: " << read_file(answer);
      return {};
    }
    Answer result;
    for (const Value& member : line->root.members()) {
      std::string_view key = line->keys().text(member.key());
      if (key == "ok") result.ok = member.as_bool();
      if ((key == "value" || key == "error") && member.is_string()) result.text = member.as_string();
    }
    return result;
  }

  // Files left in the output folder.
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.root() / "out")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TempDir dir_;
  std::string driver_;
};

std::string success_text(std::size_t count, std::string_view label, const std::string& dest) {
  return "Export complete: " + std::to_string(count) + " records \u2192 " + std::string(label) + " (" + dest + ")";
}

}  // namespace

// ---------------------------------------------------------------- output markers

TEST(collect_bridge_error_messages, takes_the_trimmed_text_after_the_first_marker_of_each_line) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> messages;
  };
  const Case cases[] = {
      {"", {}},
      {"no marker\nat all\n", {}},
      {"ERROR:", {""}},
      {"Opening\nERROR:  first  \nERROR: second\n", {"first", "second"}},
      {"a ERROR: b ERROR: c\r\n", {"b ERROR: c"}},
      {"error: lower case\nERROR:\u3000wide space\u00a0", {"wide space"}},
      {"ERROR: last line without a feed", {"last line without a feed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collect_bridge_error_messages(c.text), c.messages);
    EXPECT_EQ(contains_error_marker(c.text), !c.messages.empty());
  }
}

TEST(next_bridge_error_message, consumes_the_lines_up_to_its_message) {
  std::string_view rest = "one\nERROR: two\nthree\nERROR: four";
  EXPECT_EQ(next_bridge_error_message(rest), "two");
  EXPECT_EQ(rest, "three\nERROR: four");
  EXPECT_EQ(next_bridge_error_message(rest), "four");
  EXPECT_EQ(next_bridge_error_message(rest), std::nullopt);
}

TEST(collect_bridge_output_lines, drops_progress_and_warning_lines_only_at_line_start) {
  struct Case {
    std::string_view text;
    std::vector<std::string_view> lines;
  };
  const Case cases[] = {
      {"", {""}},
      {"INFO: start\nmessage\r\n", {"message\r", ""}},
      {"WARN: w\nINFO: i", {}},
      {" INFO: indented\ninfo: lower\nWARN:x\nlast", {" INFO: indented", "info: lower", "last"}},
      {"a\n\nb", {"a", "", "b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(collect_bridge_output_lines(c.text), c.lines);
  }
}

TEST(bridge_path, is_the_companion_beside_the_running_executable) {
  auto path = bridge_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::path(*path), fs::read_symlink("/proc/self/exe").parent_path() / "TollmarchBridge.exe");
}

// ---------------------------------------------------------------- the companion's answers

// Whatever the companion answers, its temporary files are gone afterwards; after a failure the
// file that stood at the destination stays as it was.
TEST(run_access_bridge, turns_the_companions_exit_and_output_into_the_answer) {
  struct Case {
    std::string_view name, script, label, detail;  // detail: empty for success
  };
  const Case cases[] = {
      {"exit 0 ignores its output", R"(echo "ERROR: not a failure"; echo "ERROR: nor this" >&2; : > "$2"; exit 0)",
       "ACCDB", ""},
      {"error lines after a progress line",
       R"(echo "Writing 2 records"; echo "ERROR:  table could not be created  "; echo "ERROR: disk full"; exit 1)",
       "ACCDB", "table could not be created; disk full"},
      {"several lines without a marker", R"(printf '\n  first line\nsecond line \n\n'; exit 1)", "MDB",
       "first line\nsecond line"},
      {"standard error with a progress line", R"(printf 'INFO: opening\nengine missing\r\n' >&2; exit 1)", "MDB",
       "engine missing\r; "},
      {"no output at all", "exit 1", "ACCDB", "Bridge process exited with an error"},
      {"killed by a signal", "kill -9 $$", "ACCDB", "Bridge process exited with an error"},
      {"output that is not UTF-8", R"(printf 'ERROR: bad \377\340\240 bytes\n'; exit 2)", "ACCDB",
       "bad \uFFFD\uFFFD bytes"},
      {"megabytes on both streams",
       R"(head -c 6000000 /dev/zero | tr '\0' x; head -c 6000000 /dev/zero | tr '\0' y >&2;)"
       R"( echo; echo "ERROR: done"; exit 1)",
       "MDB", "done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeFolder folder;
    std::string input = folder.write("chat.json", TWO_MESSAGES);
    std::string dest = folder.write("out/chat.db", OLD_OUTPUT);
    folder.put_companion(c.script);
    Answer answer = folder.convert(input, dest, c.label);
    if (c.detail.empty()) {
      EXPECT_TRUE(answer.ok) << answer.text;
      EXPECT_EQ(answer.text, success_text(2, c.label, dest));
      EXPECT_EQ(folder.outputs(), std::vector<std::string>{"chat.db"});
      EXPECT_EQ(read_file(dest), "");
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.text, export_failed(c.label, c.detail));
      EXPECT_EQ(folder.outputs(), std::vector<std::string>{"chat.db"});
      EXPECT_EQ(read_file(dest), OLD_OUTPUT);
    }
  }
}

TEST(run_access_bridge, passes_the_records_as_one_compact_array_and_three_arguments) {
  BridgeFolder folder;
  // The companion keeps what it was given: its arguments, and its input as the database.
  folder.put_companion(R"(printf '%s\n' "$@" > "$(dirname "$0")/arguments"; cp "$1" "$2")");
  for (std::string_view input_text : {TWO_MESSAGES, std::string_view("[]")}) {
    SCOPED_TRACE(input_text);
    std::string input = folder.write("chat.json", input_text);
    std::string jsonl = folder.out("chat.jsonl"), dest = folder.out("chat.accdb");
    ASSERT_TRUE(folder.convert(input, jsonl, "JSONL").ok);
    Answer answer = folder.convert(input, dest, "ACCDB");
    ASSERT_TRUE(answer.ok) << answer.text;
    std::string records = read_file(jsonl);
    std::replace(records.begin(), records.end(), '\n', ',');  // line feeds inside texts are escaped
    EXPECT_EQ(read_file(dest), "[" + records + "]");
    // The database is written beside the destination under a name of its own, with the
    // destination's extension, and takes the destination's place once the companion succeeded.
    std::string arguments = read_file(folder.path("app/arguments"));
    std::string written = arguments.substr(arguments.find('\n') + 1);
    written = written.substr(0, written.find('\n'));
    EXPECT_EQ(arguments, dest + ".temp.json\n" + written + "\nACCDB\n");
    EXPECT_EQ(fs::path(written).parent_path(), fs::path(dest).parent_path());
    EXPECT_TRUE(fs::path(written).filename().string().starts_with(".parlevo-")) << written;
    EXPECT_EQ(fs::path(written).extension(), ".accdb");
    EXPECT_FALSE(fs::exists(dest + ".temp.json"));
    fs::remove(jsonl);
    fs::remove(dest);
  }
}

TEST(run_access_bridge, a_missing_companion_leaves_the_destination_untouched) {
  BridgeFolder folder;
  std::string input = folder.write("chat.json", TWO_MESSAGES);
  std::string dest = folder.write("out/chat.accdb", OLD_OUTPUT);
  Answer answer = folder.convert(input, dest, "ACCDB");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "TollmarchBridge.exe not found at: " + folder.companion());
  EXPECT_EQ(folder.outputs(), std::vector<std::string>{"chat.accdb"});
  EXPECT_EQ(read_file(dest), OLD_OUTPUT);
}

TEST(run_access_bridge, a_companion_that_cannot_start_or_writes_nothing_leaves_the_destination_as_it_was) {
  BridgeFolder folder;
  std::string input = folder.write("chat.json", TWO_MESSAGES);
  std::string dest = folder.write("out/chat.mdb", OLD_OUTPUT);
  folder.put_companion("exit 0", fs::perms::owner_read | fs::perms::owner_write);
  Answer answer = folder.convert(input, dest, "MDB");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Failed to execute TollmarchBridge.exe: " + system_error_text(EACCES) +
                             "\nEnsure the bridge executable is available.");
  EXPECT_EQ(folder.outputs(), std::vector<std::string>{"chat.mdb"});
  EXPECT_EQ(read_file(dest), OLD_OUTPUT);

  // Success without a database is no success.
  folder.put_companion("exit 0");
  answer = folder.convert(input, dest, "MDB");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, system_error_text(ENOENT));
  EXPECT_EQ(folder.outputs(), std::vector<std::string>{"chat.mdb"});
  EXPECT_EQ(read_file(dest), OLD_OUTPUT);
}

TEST(run_access_bridge, the_audit_log_names_the_bridge_and_digests_its_database) {
  BridgeFolder folder;
  std::string input = folder.write("chat.json", TWO_MESSAGES);
  std::string dest = folder.out("chat.accdb");
  folder.put_companion(R"(printf 'abc' > "$2")");
  Answer answer = folder.convert(input, dest, "ACCDB", R"(,"hashing":true,"auditLogging":true)");
  ASSERT_TRUE(answer.ok) << answer.text;
  constexpr std::string_view ABC_DIGEST = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  EXPECT_EQ(answer.text, success_text(2, "ACCDB", dest) + "\n[SHA-256] Output: " + std::string(ABC_DIGEST) +
                             "\nAudit log saved (*.audit.txt)");
  std::string log = read_file(dest + ".audit.txt");
  EXPECT_NE(log.find("\nExecution Engine: Tollmarch .NET Bridge (Microsoft ACE Driver)\n"), std::string::npos) << log;
}

TEST(run_access_bridge, refuses_a_temporary_file_that_would_replace_the_input) {
  TempDir dir;
  std::string dest = dir.path("chat.accdb");
  std::string input = dir.write("chat.accdb.temp.json", TWO_MESSAGES);
  ConvertOptions options;
  options.format = "ACCDB";
  options.filter = "All Data";
  auto result = run_conversion(input, std::nullopt, options, dest);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "The bridge's temporary file would replace the input file: " + input);
  EXPECT_EQ(read_file(input), TWO_MESSAGES);
}

TEST(run_access_bridge, refuses_a_temporary_path_that_is_no_regular_file) {
  TempDir dir;
  std::string dest = dir.path("chat.accdb");
  ASSERT_EQ(::mkfifo((dest + ".temp.json").c_str(), 0600), 0);
  RecordList records;
  auto result = write_output_file(run_access_bridge, WriterKind::Bridge, records, dest, {.label = "ACCDB"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Not a regular file: " + dest + ".temp.json");
}

// ---------------------------------------------------------------- the real companion

// The build puts the companion beside the driver.
TEST(run_access_bridge, the_companion_says_that_the_access_engine_is_missing) {
  BridgeFolder folder(PARLEVO_INVOKE);
  std::string input = folder.write("chat.json", TWO_MESSAGES);
  for (std::string_view label : {"ACCDB", "MDB"}) {
    SCOPED_TRACE(label);
    std::string dest = folder.write("out/chat.db", OLD_OUTPUT);
    Answer answer = folder.convert(input, dest, label);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text,
              export_failed(label, "The Microsoft Access Database Engine is not available on this system"));
    EXPECT_EQ(folder.outputs(), std::vector<std::string>{"chat.db"});
    EXPECT_EQ(read_file(dest), OLD_OUTPUT);
  }
}
