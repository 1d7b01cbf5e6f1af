// Choosing the data directory: the candidates in order and the write probe.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/data_dir.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::ScopedCwd;
using tavrix::test::spit;
using tavrix::test::TempDir;
namespace fs = std::filesystem;

namespace {

// An empty string means set but empty, while the text "<unset>" means that the variable is
// removed. The cases need both.
struct EnvVars {
  std::string appdata, xdg, home;
};

// Changes the environment of the whole process and does not restore it. Every call puts all three
// variables, so no case inherits a value from the one before.
fs::path choose(const EnvVars& v) {
  auto put = [](const char* name, const std::string& value) {
    if (value == "<unset>") ::unsetenv(name);
    else ::setenv(name, value.c_str(), 1);
  };
  put("APPDATA", v.appdata);
  put("XDG_CONFIG_HOME", v.xdg);
  put("HOME", v.home);
  return get_data_dir();
}

}  // namespace

TEST(DataDir, CandidatesInOrder) {
  TempDir t;
  const fs::path cwd = t / "cwd";
  fs::create_directories(cwd);
  // The last case falls back to the current directory, so the test moves into a temporary one of
  // its own.
  ScopedCwd in(cwd);
  const std::string home = (t / "home").string();
  const std::string blocked = (t / "blocked").string();  // a file: nothing can be made below it
  spit(t / "blocked", "");

  struct Case {
    const char* what;
    EnvVars env;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"APPDATA first", {(t / "ad").string(), (t / "x").string(), home}, t / "ad" / "tavrix"},
      {"empty APPDATA is skipped", {"", (t / "x").string(), home}, t / "x" / "tavrix"},
      {"unwritable APPDATA is skipped", {blocked, (t / "x").string(), home}, t / "x" / "tavrix"},
      {"both unset", {"<unset>", "<unset>", home}, t / "home" / ".config" / "tavrix"},
      {"empty XDG", {"<unset>", "", home}, t / "home" / ".config" / "tavrix"},
      {"no ~/.config", {"<unset>", "<unset>", (t / "home2").string()}, t / "home2" / ".tavrix"},
      {"nothing writable", {blocked, blocked, blocked}, cwd},
  };
  spit(t / "home2-config", "");
  fs::create_directories(t / "home2");
  // Must exist before the loop: with a file named .config, no directory can be made below it, and
  // the choice falls to home2/.tavrix.
  spit(t / "home2" / ".config", "");  // a file in the way of ~/.config/tavrix
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path got = choose(c.env);
    EXPECT_EQ(got, c.want);
    // The test does not create the tavrix directories itself, so this shows that the call made
    // them. The probe file must not stay behind.
    EXPECT_TRUE(fs::is_directory(got));
    EXPECT_FALSE(fs::exists(got / ".write_test"));
  }
}
