// Shared by the reader checks: running a tool, the kept outputs, temporary
// folders, LibreOffice.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/json.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlevo::readers {

namespace fs = std::filesystem;
using parlevo::testing::read_file;

struct CommandResult {
  int status;
  std::string output;
};

inline std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

inline CommandResult run(const std::string& command, bool with_stderr = true) {
  CommandResult result{-1, {}};
  FILE* pipe = ::popen((command + (with_stderr ? " 2>&1" : " 2>/dev/null")).c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::vector<fs::path> kept_outputs(std::string_view extension) {
  std::vector<fs::path> paths;
  if (fs::is_directory(PARLEVO_OUTPUT_DIR))
    for (const auto& entry : fs::directory_iterator(PARLEVO_OUTPUT_DIR))
      if (entry.path().extension() == extension) paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

inline fs::path artefact_dir() {
  fs::path dir = fs::path(PARLEVO_ARTEFACT_DIR);
  fs::create_directories(dir);
  return dir;
}

// A profile of its own per test: Chromium refuses a profile that another
// instance holds.
inline std::string chromium(const std::string& arguments) {
  fs::path profile = artefact_dir() / ("chromium-profile-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
  return "timeout 120 chromium --headless --no-sandbox --disable-gpu "
         "--hide-scrollbars --user-data-dir=" +
         quoted(profile.string()) + " " + arguments;
}

inline std::string display_of(const Value& value, const KeyTable& keys) {
  if (value.is_string()) return std::string(value.as_string());
  return to_json(value, keys);
}

inline std::string temp_dir_for_test(std::string_view tool) {
  fs::path dir =
      artefact_dir() / (std::string(tool) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

inline std::string quoted_paths(const std::vector<fs::path>& paths) {
  std::string list;
  for (const auto& path : paths) {
    list += ' ';
    list += quoted(path.string());
  }
  return list;
}

// LibreOffice converts every file in one run, with a profile of its own.
inline CommandResult soffice_convert(const std::vector<fs::path>& paths, const std::string& filter,
                                     const std::string& dir) {
  return run("timeout 300 soffice -env:UserInstallation=" + quoted("file://" + dir + "/profile") +
             " --headless --norestore --convert-to " + filter + " --outdir " + quoted(dir) + quoted_paths(paths));
}

inline fs::path converted(const std::string& dir, const fs::path& source, std::string_view extension) {
  return fs::path(dir) / source.filename().replace_extension(extension);
}

// The rows sqlite3 gives back, after the row_id column, as JSON arrays of texts
// and nulls.
inline void expect_rows(const JsonDocument& got, const JsonDocument& expected) {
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

// xmllint must neither fail nor say anything (warnings included) about any kept
// output.
inline void expect_xmllint_accepts(std::string_view extension, const std::string& options) {
  auto paths = kept_outputs(extension);
  ASSERT_FALSE(paths.empty()) << "no " << extension << " outputs in " << PARLEVO_OUTPUT_DIR;
  for (const auto& path : paths) {
    SCOPED_TRACE(path.string());
    CommandResult result = run("xmllint " + options + " " + quoted(path.string()));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
  }
}

// Runs a Python script of the test's own over every kept output of the
// extension; the script fails with a message naming what differs.
void expect_python_reads(std::string_view extension, const std::string& script_text) {
  auto paths = kept_outputs(extension);
  ASSERT_FALSE(paths.empty()) << "no " << extension << " outputs in " << PARLEVO_OUTPUT_DIR;
  fs::path script = fs::path(temp_dir_for_test("python")) / "read.py";
  std::ofstream(script) << script_text;
  CommandResult result = run("/usr/bin/python3 " + quoted(script.string()) + quoted_paths(paths));
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(result.output, "");
}

}  // namespace parlevo::readers
