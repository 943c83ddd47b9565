// An application that ends while a conversion writes removes the output's temporary file, and
// the destination keeps what it held. Ending is for good, so each case runs in a process of its
// own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "convert/conversion.hpp"
#include "engine/files.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

ConvertOptions options_for(std::string format) {
  ConvertOptions options;
  options.format = std::move(format);
  options.icon = "data:image/png;base64,AA==";
  options.filter = "All Data";
  return options;
}

int leftovers(const fs::path& folder) {
  int found = 0;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().string().starts_with(".parlevo-")) ++found;
  return found;
}

std::string content_of(const std::string& path) { return fs::exists(path) ? read_file(path) : "(none)"; }

// Ends the process with 0 when the conversion, cut off as its output starts, wrote nothing.
// An existing database is changed in place, so that one starts without a destination.
[[noreturn]] void end_during(const std::string& format, bool earlier) {
  TempDir dir;
  std::string input = dir.write("chat.json", R"([{"sender":"Ana","text":"hi"},{"sender":"Bo","text":"hey"}])");
  std::string dest = earlier ? dir.write("out." + format, "earlier output") : dir.path("out." + format);
  std::string before = content_of(dest);
  int started = 0;
  set_output_started_hook([&](const std::string& destination) {
    if (destination == dest && started++ == 0) remove_unfinished_outputs();
  });
  auto result = run_conversion(input, std::nullopt, options_for(format), dest);
  bool sound = started == 1 && !result && content_of(dest) == before && leftovers(dir.root()) == 0;
  if (!sound)
    std::fprintf(stderr, "%s: started %d, %s, destination \"%s\", %d temporary files left\n", format.c_str(), started,
                 result ? "succeeded" : result.error().c_str(), content_of(dest).c_str(), leftovers(dir.root()));
  std::exit(sound ? 0 : 1);
}

}  // namespace

TEST(remove_unfinished_outputs, leaves_each_destination_as_it_was) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A stream, a package, and a database built beside its destination.
  const std::pair<const char*, bool> cases[] = {{"CSV", true}, {"DOCX", true}, {"SQLite", false}};
  for (auto [format, earlier] : cases) {
    SCOPED_TRACE(format);
    EXPECT_EXIT(end_during(format, earlier), ::testing::ExitedWithCode(0), "");
  }
}
