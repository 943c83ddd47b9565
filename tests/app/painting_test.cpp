#include "app/host/painting.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/temp_dir.hpp"

using namespace parlevo;
using parlevo::testing::TempDir;

namespace {

void set_or_unset(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

TEST(choose_painting, paints_on_the_cpu_unless_a_gpu_can_take_it) {
  struct Case {
    std::string name;
    std::vector<std::string> dri;  // device files; none: the folder does not exist
    std::optional<std::string> software, preset;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"no DRI folder", {}, std::nullopt, std::nullopt, "1"},
      {"display cards without a render node", {"card0"}, std::nullopt, std::nullopt, "1"},
      {"a render node", {"card0", "renderD128"}, std::nullopt, std::nullopt, std::nullopt},
      {"a render node, software GL forced", {"renderD128"}, "true", std::nullopt, "1"},
      {"a render node, software GL turned off", {"renderD128"}, "0", std::nullopt, std::nullopt},
      {"no render node, the user's GPU painting", {}, std::nullopt, "0", "0"},
  };
  auto saved_preset = variable(CPU_PAINTING_VARIABLE), saved_software = variable("LIBGL_ALWAYS_SOFTWARE");
  for (const Case& c : cases) {
    TempDir dir;
    for (const std::string& device : c.dri) dir.write("dri/" + device, "");
    set_or_unset("LIBGL_ALWAYS_SOFTWARE", c.software);
    set_or_unset(CPU_PAINTING_VARIABLE, c.preset);
    choose_painting(dir.root() / "dri");
    EXPECT_EQ(variable(CPU_PAINTING_VARIABLE), c.expected) << c.name;
  }
  set_or_unset(CPU_PAINTING_VARIABLE, saved_preset);
  set_or_unset("LIBGL_ALWAYS_SOFTWARE", saved_software);
}
