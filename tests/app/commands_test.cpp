#include "app/commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/host/file_scope.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

std::string json_quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

CommandAnswer run(std::string_view name, std::string_view args, const CommandHost& host = {}) {
  auto document = parse_json_document(args);
  EXPECT_TRUE(document) << document.error();
  return invoke_command(name, *document, host);
}

const std::string OPTIONS = R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                            R"("utcNormalized":false,"filter":"All Data"})";

// Replaces PATH for one test, so the registry tool the command runs is the test's own.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

}  // namespace

TEST(dispatch_command, answers_and_error_texts) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"text":"a"}])");
  std::string dest = dir.path("out.csv");
  struct Case {
    std::string name, command, args;
    bool ok;
    std::string answer;  // the JSON text answered, or the error text
  };
  const Case cases[] = {
      {"unknown command", "convert", "{}", false, "Command convert not found"},
      {"command name in another case", "Convert_chat_data", "{}", false, "Command Convert_chat_data not found"},
      {"close_app in capitals", "CLOSE_APP", "{}", false, "Command CLOSE_APP not found"},
      {"filePath of the wrong type is read first", "convert_chat_data", R"({"filePath":5,"options":"PDF"})", false,
       "invalid args `filePath` for command `convert_chat_data`: invalid type: integer `5`, expected a string"},
      {"no options", "convert_chat_data", R"({"filePath":)" + json_quoted(input) + "}", false,
       "invalid args `options` for command `convert_chat_data`: command convert_chat_data missing required key "
       "options"},
      {"options as a bare label", "convert_chat_data", R"({"filePath":null,"options":"PDF"})", false,
       "invalid args `options` for command `convert_chat_data`: invalid type: string \"PDF\", expected struct "
       "ConvertOptions"},
      {"options without icon", "convert_chat_data", R"({"options":{"format":"CSV"},"destPath":1})", false,
       "invalid args `options` for command `convert_chat_data`: missing field `icon`"},
      {"no destPath", "convert_chat_data", R"({"filePath":)" + json_quoted(input) + R"(,"options":)" + OPTIONS + "}",
       false,
       "invalid args `destPath` for command `convert_chat_data`: command convert_chat_data missing required key "
       "destPath"},
      {"destPath of the wrong type", "convert_chat_data", R"({"options":)" + OPTIONS + R"(,"destPath":[]})", false,
       "invalid args `destPath` for command `convert_chat_data`: invalid type: sequence, expected a string"},
      {"no input", "convert_chat_data",
       R"({"filePath":null,"data":null,"options":)" + OPTIONS + R"(,"destPath":)" + json_quoted(dest) + "}", false,
       "No input data or file path provided"},
      {"a file", "convert_chat_data",
       R"({"filePath":)" + json_quoted(input) + R"(,"options":)" + OPTIONS + R"(,"destPath":)" + json_quoted(dest) +
           "}",
       true, json_quoted("Export complete: 1 records \u2192 CSV (" + dest + ")")},
      {"filePath holding a NUL", "convert_chat_data",
       R"({"filePath":)" + json_quoted(input + std::string("\0.txt", 5)) + R"(,"options":)" + OPTIONS +
           R"(,"destPath":)" + json_quoted(dest) + "}",
       false, "invalid args `filePath` for command `convert_chat_data`: a path must not hold a NUL character"},
      {"destPath holding a NUL", "convert_chat_data",
       R"({"filePath":)" + json_quoted(input) + R"(,"options":)" + OPTIONS + R"(,"destPath":)" +
           json_quoted(dest + std::string("\0.txt", 5)) + "}",
       false, "invalid args `destPath` for command `convert_chat_data`: a path must not hold a NUL character"},
      {"extension of LATEX", "get_file_extension", R"({"format":"LATEX"})", true, R"("tex")"},
      {"extension of latex", "get_file_extension", R"({"format":"latex"})", true, R"("json")"},
      {"extension without format", "get_file_extension", "{}", false,
       "invalid args `format` for command `get_file_extension`: command get_file_extension missing required key "
       "format"},
      {"extension of a number", "get_file_extension", R"({"format":3.5})", false,
       "invalid args `format` for command `get_file_extension`: invalid type: floating point `3.5`, expected a "
       "string"},
      {"open_url without url", "open_url", R"({"path":"x"})", false,
       "invalid args `url` for command `open_url`: command open_url missing required key url"},
      {"open_url with null", "open_url", R"({"url":null})", false,
       "invalid args `url` for command `open_url`: invalid type: null, expected a string"},
      {"open_folder without path", "open_folder", "{}", false,
       "invalid args `path` for command `open_folder`: command open_folder missing required key path"},
      {"open_folder with a boolean", "open_folder", R"({"path":false})", false,
       "invalid args `path` for command `open_folder`: invalid type: boolean `false`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(dest, ignored);
    CommandAnswer answer = run(c.command, c.args);
    ASSERT_EQ(answer.has_value(), c.ok) << (answer ? *answer : answer.error());
    EXPECT_EQ(c.ok ? *answer : answer.error(), c.answer);
    EXPECT_EQ(fs::exists(dest), c.ok && c.command == "convert_chat_data");
  }
}

namespace {

// home/ is in scope, with a picked folder and file in outside/; symlinks in home/ lead out.
struct ScopedHost {
  TempDir dir;
  FileScope scope;
  CommandHost host;
  ScopedHost() {
    dir.write("home/chat.json", R"([{"text":"a"}])");
    dir.write("outside/chat.json", R"([{"text":"secret"}])");
    dir.write("outside/picked.json", R"([{"text":"b"}])");
    fs::create_directories(dir.root() / "outside/picked_folder");
    fs::create_directory_symlink(dir.root() / "outside", dir.root() / "home/link_out");
    fs::create_symlink(dir.root() / "outside/planted.csv", dir.root() / "home/dangling_out.csv");
    fs::create_symlink(dir.root() / "outside/planted.txt", dir.root() / "home/audited.csv.audit.txt");
    scope.allow_tree(dir.path("home"));
    scope.allow_folder(dir.path("outside/picked_folder"));
    scope.allow_file(dir.path("outside/picked.json"));
    host.check_path = [this](std::string_view path, PathUse use) -> std::expected<void, std::string> {
      auto checked = scope.check(path, use == PathUse::read ? "read" : "write");
      if (!checked) return std::unexpected(checked.error());
      return {};
    };
  }
  std::string at(std::string_view relative) const { return dir.path(relative); }
};

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) names.push_back(entry.path().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(convert_chat_data, reads_and_writes_only_in_the_hosts_scope) {
  ScopedHost s;
  const std::string audited = R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                              R"("utcNormalized":false,"filter":"All Data","auditLogging":true})";
  auto refused = [](const std::string& path) {
    return "The path \"" + path + "\" is outside the folders this application may use";
  };
  auto goes_up = [](const std::string& path) {
    return "The path \"" + path + "\" goes up (\"..\") from a folder that does not exist";
  };
  struct Case {
    std::string name, input, dest, options;
    std::string error;  // empty when the conversion runs
  };
  const Case cases[] = {
      {"a file in the tree", s.at("home/chat.json"), s.at("home/out.csv"), OPTIONS, ""},
      {"a picked file into a picked folder, with its audit log", s.at("outside/picked.json"),
       s.at("outside/picked_folder/out.csv"), audited, ""},
      {"an input outside", s.at("outside/chat.json"), s.at("home/out.csv"), OPTIONS,
       refused(s.at("outside/chat.json"))},
      {"an input past a missing folder", s.at("home/missing/../link_out/chat.json"), s.at("home/out.csv"), OPTIONS,
       goes_up(s.at("home/missing/../link_out/chat.json"))},
      {"an output through a symlink out", s.at("home/chat.json"), s.at("home/link_out/out.csv"), OPTIONS,
       refused(s.at("home/link_out/out.csv"))},
      {"an output past a missing folder", s.at("home/chat.json"), s.at("home/missing/../link_out/out.csv"), OPTIONS,
       goes_up(s.at("home/missing/../link_out/out.csv"))},
      {"an output at a dangling symlink out", s.at("home/chat.json"), s.at("home/dangling_out.csv"), OPTIONS,
       refused(s.at("home/dangling_out.csv"))},
      {"an audit log at a dangling symlink out", s.at("home/chat.json"), s.at("home/audited.csv"), audited,
       refused(s.at("home/audited.csv.audit.txt"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> outside = names_in(s.at("outside"));
    CommandAnswer answer = run("convert_chat_data",
                               R"({"filePath":)" + json_quoted(c.input) + R"(,"options":)" + c.options +
                                   R"(,"destPath":)" + json_quoted(c.dest) + "}",
                               s.host);
    ASSERT_EQ(answer.has_value(), c.error.empty()) << (answer ? *answer : answer.error());
    EXPECT_EQ(answer ? "" : answer.error(), c.error);
    EXPECT_EQ(fs::exists(c.dest), c.error.empty());
    EXPECT_TRUE(c.error.empty() || names_in(s.at("outside")) == outside);
    std::error_code ignored;
    fs::remove(c.dest, ignored);
  }
  EXPECT_FALSE(fs::exists(s.at("outside/planted.txt")));
}

TEST(convert_chat_data, checks_the_input_the_output_and_its_audit_log) {
  std::vector<std::pair<std::string, PathUse>> checked;
  CommandHost host;
  host.check_path = [&checked](std::string_view path, PathUse use) -> std::expected<void, std::string> {
    checked.emplace_back(path, use);
    return std::unexpected(std::string("refused"));
  };
  const std::string audited = R"({"format":"CSV","icon":"","minify":false,"PIIMasking":false,"deduplicate":false,)"
                              R"("utcNormalized":false,"filter":"All Data","auditLogging":true})";
  auto call = [&](const std::string& input, const std::string& options) {
    return run("convert_chat_data",
               R"({"filePath":)" + input + R"(,"options":)" + options + R"(,"destPath":"/d/out.csv"})", host);
  };
  EXPECT_EQ(call(R"("/in/chat.json")", OPTIONS).error(), "refused");
  EXPECT_EQ(call("null", audited).error(), "refused");
  host.check_path = [&checked](std::string_view path, PathUse use) -> std::expected<void, std::string> {
    checked.emplace_back(path, use);
    return {};
  };
  EXPECT_FALSE(call(R"("/in/chat.json")", audited));  // fails in the conversion, after every check
  using Check = std::pair<std::string, PathUse>;
  EXPECT_EQ(checked, (std::vector<Check>{{"/in/chat.json", PathUse::read},
                                         {"/d/out.csv", PathUse::write},
                                         {"/in/chat.json", PathUse::read},
                                         {"/d/out.csv", PathUse::write},
                                         {"/d/out.csv.audit.txt", PathUse::write}}));
}

TEST(dispatch_command, keeps_the_key_order_of_inline_data) {
  TempDir dir;
  std::string dest = dir.path("out.csv");
  CommandAnswer answer = run("convert_chat_data", R"({"data":[{"zeta":1,"alpha":"x,y"}],"options":)" + OPTIONS +
                                                      R"(,"destPath":)" + json_quoted(dest) + "}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(read_file(dest).substr(0, 11), "zeta,alpha,");
}

TEST(dispatch_command, runs_only_convert_chat_data_as_a_spawned_task) {
  std::vector<std::function<void()>> tasks;
  CommandHost host{[&tasks](std::function<void()> task) { tasks.push_back(std::move(task)); }, nullptr};
  std::vector<CommandAnswer> answers;
  auto respond = [&answers](CommandAnswer a) { answers.push_back(std::move(a)); };
  auto args = parse_json_document(R"({"format":"PROTOBUF"})");

  ASSERT_TRUE(dispatch_command("get_file_extension", *args, respond, host));
  EXPECT_TRUE(tasks.empty());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(*answers[0], R"("pb")");

  ASSERT_TRUE(dispatch_command("convert_chat_data", *args, respond, host));
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(answers.size(), 1u);  // nothing read or answered before the task runs
  tasks[0]();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].error(),
            "invalid args `options` for command `convert_chat_data`: command convert_chat_data missing required "
            "key options");

  EXPECT_FALSE(dispatch_command("nothing", *args, respond, host));
  EXPECT_EQ(answers.size(), 2u);
}

TEST(dispatch_command, close_app_asks_the_host_to_exit_and_answers_null) {
  int exits = 0;
  CommandHost host{nullptr, [&exits] { ++exits; }};
  CommandAnswer answer = run("close_app", R"({"ignored":1})", host);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "null");
  EXPECT_EQ(exits, 1);
}

TEST(check_access_engine, answers_false_without_the_registry_tool) {
  TempDir dir;
  PathOverride path(dir.root().string());
  CommandAnswer answer = run("check_access_engine", "{}");
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "false");
}

TEST(check_access_engine, queries_the_providers_in_order_until_one_is_found) {
  TempDir dir;
  std::string log = dir.path("queries.txt");
  struct Case {
    std::string registered;  // the one key the fake tool knows
    std::string answer;
    int queries;
  };
  const Case cases[] = {
      {"HKCR\\Microsoft.ACE.OLEDB.12.0", "true", 4},
      {"HKCR\\Microsoft.ACE.OLEDB.16.0", "true", 1},
      {"HKCR\\Microsoft.ACE.OLEDB.11.0", "false", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.registered);
    std::string tool =
        dir.write("reg", "#!/bin/sh\necho \"$1 $2\" >> '" + log + "'\n[ \"$2\" = '" + c.registered + "' ]\n");
    fs::permissions(tool, fs::perms::owner_all);
    fs::remove(log);
    PathOverride path(dir.root().string() + ":/usr/bin:/bin");
    CommandAnswer answer = run("check_access_engine", "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer);
    std::string queries = read_file(log);
    EXPECT_EQ(std::count(queries.begin(), queries.end(), '\n'), c.queries);
    EXPECT_TRUE(queries.starts_with("query HKCR\\Microsoft.ACE.OLEDB.16.0\n")) << queries;
  }
}

TEST(open_url, rejects_with_the_system_error_when_nothing_handles_the_address) {
  CommandAnswer answer = run("open_url", R"({"url":"no-such-scheme-for-parlevo:x"})");
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
}

// A conversion asked for while another runs waits for it, and starts only once it has ended;
// the host hears each one wait, start and end.
TEST(convert_chat_data, runs_one_conversion_at_a_time) {
  TempDir dir;
  std::string first = dir.write("first.json", R"([{"text":"a"}])");
  std::string second = dir.write("second.json", R"([{"text":"b"}])");
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> events;  // "stage file"
  bool release_first = false;
  auto seen = [&](const std::string& event) { return std::find(events.begin(), events.end(), event) != events.end(); };
  auto wait_for = [&](const std::string& event) {
    std::unique_lock hold(lock);
    return changed.wait_for(hold, std::chrono::seconds(30), [&] { return seen(event); });
  };
  CommandHost host;
  std::vector<std::thread> threads;
  host.spawn = [&threads](std::function<void()> task) { threads.emplace_back(std::move(task)); };
  host.on_conversion = [&](const ConversionEvent& event) {
    static constexpr const char* STAGES[] = {"waiting", "started", "ended"};
    std::scoped_lock hold(lock);
    events.push_back(STAGES[static_cast<int>(event.stage)] + std::string(" ") +
                     fs::path(event.filePath).filename().string());
    changed.notify_all();
  };
  host.before_conversion = [&](std::string_view path) {
    if (path != first) return;
    std::unique_lock hold(lock);
    changed.wait(hold, [&] { return release_first; });
  };
  std::vector<CommandAnswer> answers(2);
  auto convert = [&](const std::string& input, CommandAnswer& answer) {
    auto args = parse_json_document(R"({"filePath":)" + json_quoted(input) + R"(,"options":)" + OPTIONS +
                                    R"(,"destPath":)" + json_quoted(input + ".csv") + "}");
    dispatch_command(
        "convert_chat_data", *args, [&answer](CommandAnswer a) { answer = std::move(a); }, host);
  };

  convert(first, answers[0]);
  ASSERT_TRUE(wait_for("started first.json"));
  convert(second, answers[1]);
  EXPECT_TRUE(wait_for("waiting second.json"));
  {
    std::scoped_lock hold(lock);
    EXPECT_FALSE(seen("started second.json"));
    EXPECT_FALSE(fs::exists(second + ".csv"));
    release_first = true;
    changed.notify_all();
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(events, (std::vector<std::string>{"started first.json", "waiting second.json", "ended first.json",
                                              "started second.json", "ended second.json"}));
  for (const CommandAnswer& answer : answers) EXPECT_TRUE(answer) << answer.error();
  EXPECT_TRUE(fs::exists(second + ".csv"));
}
