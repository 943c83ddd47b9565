// Independent readers over every output the writer tests kept (see keep_output): xmllint
// parses the XML and HTML, sqlite3 runs the SQL scripts and gives the rows back, and a
// headless Chromium renders the HTML pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/json.hpp"

using namespace parlevo;
namespace fs = std::filesystem;

namespace {

// The page the screenshot shows: groups, both sides, a deleted message, the icon.
constexpr std::string_view SCREENSHOT_PAGE = "write_html.writes_cards_grouped_by_adjacent_sender.1.html";

struct CommandResult {
  int status;
  std::string output;
};

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

CommandResult run(const std::string& command, bool with_stderr = true) {
  CommandResult result{-1, {}};
  FILE* pipe = ::popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<fs::path> kept_outputs(std::string_view extension) {
  std::vector<fs::path> paths;
  if (fs::is_directory(PARLEVO_OUTPUT_DIR))
    for (const auto& entry : fs::directory_iterator(PARLEVO_OUTPUT_DIR))
      if (entry.path().extension() == extension) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

fs::path artefact_dir() {
  fs::path dir = fs::path(PARLEVO_ARTEFACT_DIR);
  fs::create_directories(dir);
  return dir;
}

// A profile of its own per test: Chromium refuses a profile that another instance holds.
std::string chromium(const std::string& arguments) {
  fs::path profile = artefact_dir() / ("chromium-profile-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  return "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir=" +
         quoted(profile.string()) + " " + arguments;
}

std::string display_of(const Value& value, const KeyTable& keys) {
  if (value.is_string()) return std::string(value.as_string());
  return to_json(value, keys);
}

// The rows sqlite3 gives back, after the row_id column, as JSON arrays of texts and nulls.
void expect_rows(const JsonDocument& got, const JsonDocument& expected) {
  ASSERT_TRUE(expected.root.is_array());
  auto want = expected.root.items();
  auto rows = got.root.is_array() ? got.root.items() : std::span<const Value>();
  ASSERT_EQ(rows.size(), want.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    SCOPED_TRACE("row " + std::to_string(r + 1));
    auto members = rows[r].members();
    ASSERT_EQ(members.size(), want[r].size() + 1);
    EXPECT_EQ(display_of(members[0], got.keys()), std::to_string(r + 1));
    for (std::size_t c = 0; c < want[r].size(); ++c) {
      const Value& cell = members[c + 1];
      const Value& expected_cell = want[r].items()[c];
      SCOPED_TRACE(std::string(got.keys().text(cell.key())));
      if (expected_cell.is_null())
        EXPECT_TRUE(cell.is_null());
      else
        EXPECT_EQ(display_of(cell, got.keys()), expected_cell.as_string());
    }
  }
}

// xmllint must neither fail nor say anything (warnings included) about any kept output.
void expect_xmllint_accepts(std::string_view extension, const std::string& options) {
  auto paths = kept_outputs(extension);
  ASSERT_FALSE(paths.empty()) << "no " << extension << " outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult result = run("xmllint " + options + " " + quoted(path.string()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
  }
}

}  // namespace

TEST(xmllint, parses_every_xml_output) { expect_xmllint_accepts(".xml", "--noout"); }

TEST(sqlite3, runs_every_sql_script_and_gives_the_rows_back) {
  auto paths = kept_outputs(".sql");
  ASSERT_FALSE(paths.empty()) << "no SQL scripts in " << PARLEVO_OUTPUT_DIR;
  fs::path db = artefact_dir() / "readers.db";
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    fs::remove(db);
    CommandResult script = run("sqlite3 -bail " + quoted(db.string()) + " < " + quoted(path.string()));
    ASSERT_EQ(script.status, 0) << script.output;
    EXPECT_EQ(script.output, "");

    auto expected = parse_json_document(read_file(path.string() + ".rows.json"));
    ASSERT_TRUE(expected) << expected.error();
    CommandResult rows = run("sqlite3 -json " + quoted(db.string()) + " 'SELECT * FROM chat_messages ORDER BY row_id'");
    if (expected->root.size() == 0) {
      EXPECT_NE(rows.output.find("no such table"), std::string::npos);
      continue;
    }
    ASSERT_EQ(rows.status, 0) << rows.output;
    auto got = parse_json_document(rows.output);
    ASSERT_TRUE(got) << got.error() << "\n" << rows.output;
    expect_rows(*got, *expected);
    std::string total = "-- Total Records: " + std::to_string(expected->root.size()) + "\n";
    EXPECT_NE(read_file(path).find(total), std::string::npos);
  }
}

TEST(xmllint, parses_every_html_output_as_html) { expect_xmllint_accepts(".html", "--html --noout"); }

TEST(chromium, renders_every_card_of_every_html_output) {
  auto paths = kept_outputs(".html");
  ASSERT_FALSE(paths.empty()) << "no HTML outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult dom = run(chromium("--dump-dom " + quoted("file://" + path.string())), false);
    ASSERT_EQ(dom.status, 0) << dom.output;
    std::string source = read_file(path);
    EXPECT_EQ(count_of(dom.output, "class=\"msg-card "), count_of(source, "class=\"msg-card "));
    EXPECT_EQ(count_of(dom.output, "class=\"footer\""), 1u);
  }
}

TEST(chromium, takes_a_screenshot_of_a_report) {
  fs::path page = fs::path(PARLEVO_OUTPUT_DIR) / SCREENSHOT_PAGE;
  ASSERT_TRUE(fs::exists(page)) << page;
  fs::path shot = artefact_dir() / "html-report.png";
  fs::remove(shot);
  CommandResult result = run(chromium("--window-size=1000,800 --screenshot=" + quoted(shot.string()) + " " +
                            quoted("file://" + page.string())));
  ASSERT_EQ(result.status, 0) << result.output;
  std::string png = read_file(shot);
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1A\n"));
  EXPECT_GT(png.size(), 10000u);
}
