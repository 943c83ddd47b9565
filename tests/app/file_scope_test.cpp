#include "app/host/file_scope.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "app/host/file_services.hpp"
#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::read_file;
using parlevo::testing::TempDir;
namespace fs = std::filesystem;

namespace {

const std::string REFUSED = "outside the folders this application may use";
const std::string GOES_UP = "goes up (\"..\") from a folder that does not exist";

// home/ is in scope; outside/ holds a file picked in a dialog and a folder picked in one.
// home/ also holds symlinks: to outside/, to a file and a folder of its own, and two dangling
// ones whose targets would be created outside and inside the scope.
struct ScopeFixture {
  TempDir dir;
  FileScope scope;
  ScopeFixture() {
    dir.write("home/notes.json", "{}");
    dir.write("outside/secret.txt", "secret");
    dir.write("outside/picked.json", "[]");
    dir.write("outside/picked_folder/a.json", "[]");
    dir.write("outside/picked_folder/deeper/b.json", "[]");
    dir.write("home2/x.json", "[]");
    fs::create_directory_symlink(dir.root() / "outside", dir.root() / "home/link_out");
    fs::create_symlink(dir.root() / "home/notes.json", dir.root() / "home/link_in.json");
    dir.write("home/sub/inner.txt", "inner");
    fs::create_directory_symlink("sub", dir.root() / "home/link_sub");
    fs::create_symlink(dir.root() / "outside/planted.txt", dir.root() / "home/dangling_out");
    fs::create_symlink("planted.txt", dir.root() / "home/dangling_in");
    scope.allow_tree(dir.path("home/"));
    scope.allow_file(dir.path("outside/picked.json"));
    scope.allow_folder(dir.path("outside/picked_folder"));
  }
  std::string at(std::string_view relative) const { return dir.path(relative); }
};

}  // namespace

TEST(FileScope, allows_the_scope_and_refuses_everything_else) {
  ScopeFixture f;
  struct Case {
    std::string name, path;
    std::string refusal;  // empty when allowed
  };
  const Case cases[] = {
      {"a file in the tree", f.at("home/notes.json"), ""},
      {"the tree itself, with a trailing slash", f.at("home/"), ""},
      {"a new file deep in the tree", f.at("home/new/deeper/out.csv"), ""},
      {"dot-dot out of the tree", f.at("home/../outside/secret.txt"), "is " + REFUSED},
      {"dot-dot through a missing folder", f.at("home/missing/../../outside/secret.txt"), GOES_UP},
      {"dot-dot after a missing folder, into a symlink out", f.at("home/missing/../link_out/secret.txt"), GOES_UP},
      {"dot-dot after a missing folder that would stay inside", f.at("home/new/../notes.json"), GOES_UP},
      {"dot-dot after an existing folder", f.at("home/sub/../notes.json"), ""},
      {"a symlink out of the tree", f.at("home/link_out/secret.txt"), "is " + REFUSED},
      {"a symlink within the tree", f.at("home/link_in.json"), ""},
      {"a symlinked folder within the tree", f.at("home/link_sub/inner.txt"), ""},
      {"a dangling symlink out of the tree", f.at("home/dangling_out"), "is " + REFUSED},
      {"a dangling symlink within the tree", f.at("home/dangling_in"), ""},
      {"a sibling whose name starts like the tree", f.at("home2/x.json"), "is " + REFUSED},
      {"a picked file", f.at("outside/picked.json"), ""},
      {"a picked file reached through the symlink", f.at("home/link_out/picked.json"), ""},
      {"the picked file's neighbour", f.at("outside/secret.txt"), "is " + REFUSED},
      {"a picked folder", f.at("outside/picked_folder"), ""},
      {"a file in a picked folder", f.at("outside/picked_folder/a.json"), ""},
      {"a file below a picked folder", f.at("outside/picked_folder/deeper/b.json"), "is " + REFUSED},
      {"the system's files", "/etc/passwd", "is " + REFUSED},
      {"the root", "/", "is " + REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = f.scope.check(c.path);
    EXPECT_EQ(checked.has_value(), c.refusal.empty()) << (checked ? checked->string() : checked.error());
    if (!c.refusal.empty() && !checked) {
      EXPECT_EQ(checked.error(), "The path \"" + c.path + "\" " + c.refusal);
    }
  }
}

TEST(FileScope, refuses_relative_paths) {
  ScopeFixture f;
  fs::path saved = fs::current_path();
  fs::current_path(f.at("home"));
  for (std::string_view path : {"notes.json", "", "./notes.json"}) {
    SCOPED_TRACE(path);
    auto checked = f.scope.check(path);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), "The path \"" + std::string(path) + "\" is not an absolute path");
  }
  fs::current_path(saved);
}

TEST(file_services, refuse_paths_outside_the_scope_before_touching_them) {
  ScopeFixture f;
  std::string secret = f.at("home/../outside/secret.txt");
  std::string made = f.at("outside/made");
  EXPECT_FALSE(read_text_file(f.scope, secret));
  EXPECT_FALSE(write_text_file(f.scope, secret, "overwritten"));
  EXPECT_FALSE(path_exists(f.scope, secret));
  EXPECT_FALSE(create_folder(f.scope, made));
  EXPECT_FALSE(list_folder(f.scope, f.at("outside")));
  EXPECT_FALSE(file_size(f.scope, secret));
  EXPECT_EQ(read_file(f.at("outside/secret.txt")), "secret");
  EXPECT_FALSE(fs::exists(made));
}

namespace {

enum class Service { read, write, exists, mkdir, list, size };

std::string service_error(const FileScope& scope, Service service, const std::string& path) {
  auto error = [](const auto& result) { return result ? std::string() : result.error(); };
  switch (service) {
    case Service::read: return error(read_text_file(scope, path));
    case Service::write: return error(write_text_file(scope, path, "planted"));
    case Service::exists: return error(path_exists(scope, path));
    case Service::mkdir: return error(create_folder(scope, path));
    case Service::list: return error(list_folder(scope, path));
    case Service::size: return error(file_size(scope, path));
  }
  return {};
}

}  // namespace

TEST(file_services, cannot_leave_the_scope_through_a_missing_folder_or_a_dangling_symlink) {
  ScopeFixture f;
  std::string up = f.at("home/missing/../link_out");  // link_out leads outside
  struct Case {
    Service service;
    std::string path, refusal;
  };
  const Case cases[] = {
      {Service::read, up + "/secret.txt", GOES_UP},
      {Service::write, up + "/secret.txt", GOES_UP},
      {Service::exists, up + "/secret.txt", GOES_UP},
      {Service::mkdir, up + "/made", GOES_UP},
      {Service::list, up, GOES_UP},
      {Service::size, up + "/secret.txt", GOES_UP},
      {Service::read, f.at("home/dangling_out"), "is " + REFUSED},
      {Service::write, f.at("home/dangling_out"), "is " + REFUSED},
      {Service::exists, f.at("home/dangling_out"), "is " + REFUSED},
      {Service::mkdir, f.at("home/dangling_out/made"), "is " + REFUSED},
      {Service::list, f.at("home/dangling_out"), "is " + REFUSED},
      {Service::size, f.at("home/dangling_out"), "is " + REFUSED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " / service " + std::to_string(static_cast<int>(c.service)));
    EXPECT_EQ(service_error(f.scope, c.service, c.path), "The path \"" + c.path + "\" " + c.refusal);
  }
  EXPECT_EQ(read_file(f.at("outside/secret.txt")), "secret");
  EXPECT_FALSE(fs::exists(f.at("outside/made")));
  EXPECT_FALSE(fs::exists(f.at("outside/planted.txt")));
  EXPECT_FALSE(fs::exists(f.at("home/missing")));
}

TEST(file_services, refuse_a_path_holding_a_nul_character) {
  ScopeFixture f;
  // A C call would see only the part before the NUL: home/notes.json.
  std::string path = f.at("home/notes.json") + std::string("\0/../../outside/secret.txt", 26);
  std::string refusal = "The path \"" + f.at("home/notes.json") +
                        "\\u0000/../../outside/secret.txt\" holds a NUL "
                        "character";
  for (Service service :
       {Service::read, Service::write, Service::exists, Service::mkdir, Service::list, Service::size}) {
    SCOPED_TRACE(static_cast<int>(service));
    EXPECT_EQ(service_error(f.scope, service, path), refusal);
  }
  EXPECT_EQ(read_file(f.at("home/notes.json")), "{}");
}

// A pipe without a writer would block the page's read for ever, one without a reader its write.
TEST(file_services, refuse_pipes_and_devices_at_once) {
  ScopeFixture f;
  std::string fifo = f.at("home/pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(service_error(f.scope, Service::read, fifo), "Cannot read \"" + fifo + "\": not a regular file");
  EXPECT_EQ(service_error(f.scope, Service::size, fifo), "Cannot read \"" + fifo + "\": not a regular file");
  EXPECT_FALSE(service_error(f.scope, Service::write, fifo).empty());
}

TEST(file_services, follow_symlinks_that_stay_in_the_scope_and_reach_picked_files) {
  ScopeFixture f;
  ASSERT_TRUE(write_text_file(f.scope, f.at("home/link_in.json"), "[1]"));
  EXPECT_EQ(read_file(f.at("home/notes.json")), "[1]");
  EXPECT_EQ(read_text_file(f.scope, f.at("home/link_in.json")), "[1]");
  EXPECT_EQ(file_size(f.scope, f.at("home/link_in.json")), 3u);

  EXPECT_EQ(path_exists(f.scope, f.at("home/dangling_in")), false);
  ASSERT_TRUE(write_text_file(f.scope, f.at("home/dangling_in"), "made through the link"));
  EXPECT_EQ(read_file(f.at("home/planted.txt")), "made through the link");

  ASSERT_TRUE(create_folder(f.scope, f.at("home/link_sub/new/deeper")));
  EXPECT_TRUE(fs::is_directory(f.at("home/sub/new/deeper")));
  auto entries = list_folder(f.scope, f.at("home/link_sub/"));
  ASSERT_TRUE(entries) << entries.error();
  EXPECT_EQ(entries->size(), 2u);  // inner.txt and new

  EXPECT_EQ(read_text_file(f.scope, f.at("home/link_out/picked.json")), "[]");
  ASSERT_TRUE(write_text_file(f.scope, f.at("outside/picked.json"), "[2]"));
  ASSERT_TRUE(write_text_file(f.scope, f.at("outside/picked_folder/new.json"), "[3]"));
  EXPECT_EQ(read_file(f.at("outside/picked_folder/new.json")), "[3]");
  EXPECT_EQ(path_exists(f.scope, f.at("outside/picked_folder/a.json")), true);

  fs::create_symlink("loop", f.at("home/loop"));
  auto loop = read_text_file(f.scope, f.at("home/loop"));
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error(), "Cannot read \"" + f.at("home/loop") + "\": Too many levels of symbolic links");
}

TEST(file_services, write_read_create_and_list_inside_the_scope) {
  ScopeFixture f;
  std::string folder = f.at("home/exports/2024");
  ASSERT_TRUE(create_folder(f.scope, folder));
  ASSERT_TRUE(create_folder(f.scope, folder));  // an existing folder is no error
  std::string file = folder + "/log.txt";
  EXPECT_EQ(path_exists(f.scope, file), false);
  ASSERT_TRUE(write_text_file(f.scope, file, "first, longer text"));
  ASSERT_TRUE(write_text_file(f.scope, file, "caf\xC3\xA9"));
  EXPECT_EQ(path_exists(f.scope, file), true);
  EXPECT_EQ(read_text_file(f.scope, file), "caf\xC3\xA9");

  auto entries = list_folder(f.scope, f.at("home"));
  ASSERT_TRUE(entries) << entries.error();
  auto named = [&](std::string_view name) {
    return *std::find_if(entries->begin(), entries->end(), [&](const FolderEntry& e) { return e.name == name; });
  };
  EXPECT_EQ(entries->size(), 8u);
  EXPECT_TRUE(named("notes.json").is_file);
  EXPECT_TRUE(named("exports").is_directory);
  EXPECT_TRUE(named("link_out").is_symlink);
  EXPECT_TRUE(named("link_sub").is_directory && named("link_sub").is_symlink);
  EXPECT_FALSE(named("dangling_in").is_file || named("dangling_in").is_directory);

  auto missing = read_text_file(f.scope, f.at("home/missing.json"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Cannot read \"" + f.at("home/missing.json") + "\": No such file or directory");
}

TEST(decode_utf8_text, drops_the_byte_order_mark_and_replaces_invalid_bytes) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  const std::string cases[][3] = {
      {"plain ASCII", "{\"a\":1}", "{\"a\":1}"},
      {"leading byte-order mark", "\xEF\xBB\xBF[1]", "[1]"},
      {"only the first byte-order mark", "\xEF\xBB\xBF\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},
      {"valid two, three and four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"a lone continuation byte", "a\x80z", "a" + R + "z"},
      {"an overlong form", "\xC0\xAF", R + R},
      {"an encoded surrogate", "\xED\xA0\x80", R + R + R},
      {"a truncated sequence at the end", "x\xE2\x82", "x" + R},
      {"a truncated sequence before ASCII", "\xF0\x9F\x98!", R + "!"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"a NUL byte is text", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    EXPECT_EQ(decode_utf8_text(c[1]), c[2]);
  }
}
