#include "app/host/file_scope.hpp"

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

// home/ is in scope; outside/ holds a file picked in a dialog and a folder picked in one.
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
    bool allowed;
  };
  const Case cases[] = {
      {"a file in the tree", f.at("home/notes.json"), true},
      {"the tree itself, with a trailing slash", f.at("home/"), true},
      {"a new file deep in the tree", f.at("home/new/deeper/out.csv"), true},
      {"dot-dot out of the tree", f.at("home/../outside/secret.txt"), false},
      {"dot-dot through a missing folder", f.at("home/missing/../../outside/secret.txt"), false},
      {"dot-dot that stays inside", f.at("home/new/../notes.json"), true},
      {"a symlink out of the tree", f.at("home/link_out/secret.txt"), false},
      {"a symlink within the tree", f.at("home/link_in.json"), true},
      {"a sibling whose name starts like the tree", f.at("home2/x.json"), false},
      {"a picked file", f.at("outside/picked.json"), true},
      {"a picked file reached through the symlink", f.at("home/link_out/picked.json"), true},
      {"the picked file's neighbour", f.at("outside/secret.txt"), false},
      {"a picked folder", f.at("outside/picked_folder"), true},
      {"a file in a picked folder", f.at("outside/picked_folder/a.json"), true},
      {"a file below a picked folder", f.at("outside/picked_folder/deeper/b.json"), false},
      {"the system's files", "/etc/passwd", false},
      {"the root", "/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = f.scope.check(c.path);
    EXPECT_EQ(checked.has_value(), c.allowed) << (checked ? checked->string() : checked.error());
    if (!c.allowed && !checked) {
      EXPECT_EQ(checked.error(), "The path \"" + c.path + "\" is " + REFUSED);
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
  EXPECT_EQ(read_file(f.at("outside/secret.txt")), "secret");
  EXPECT_FALSE(fs::exists(made));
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
  EXPECT_EQ(entries->size(), 4u);
  EXPECT_TRUE(named("notes.json").is_file);
  EXPECT_TRUE(named("exports").is_directory);
  EXPECT_TRUE(named("link_out").is_symlink);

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
      {"valid two, three and four byte sequences", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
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
