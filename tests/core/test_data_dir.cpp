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

struct EnvVars {
  std::string appdata, xdg, home;
};

#ifdef _WIN32
// Windows reads its variables as UTF-16 (a profile folder may be named in
// Cyrillic); its home folder is USERPROFILE. An empty value there is no
// value at all.
fs::path choose(const EnvVars& v) {
  auto put = [](const wchar_t* name, const std::string& value) {
    _wputenv_s(name, value == "<unset>" ? L"" : fs::path(std::u8string(value.begin(), value.end())).wstring().c_str());
  };
  put(L"APPDATA", v.appdata);
  put(L"XDG_CONFIG_HOME", v.xdg);
  put(L"USERPROFILE", v.home);
  return get_data_dir();
}

std::string text(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
#else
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

std::string text(const fs::path& p) { return p.string(); }
#endif

}  // namespace

TEST(DataDir, CandidatesInOrder) {
  TempDir t;
  const fs::path cwd = t / "cwd";
  fs::create_directories(cwd);
  ScopedCwd in(cwd);
  const std::string home = text(t / "home");
  const std::string blocked = text(t / "blocked");  // a file: nothing can be made below it
  spit(t / "blocked", "");

  struct Case {
    const char* what;
    EnvVars env;
    fs::path want;
  };
  const std::vector<Case> cases = {
      {"APPDATA first", {text(t / "ad"), text(t / "x"), home}, t / "ad" / "tavrix"},
      {"APPDATA of a profile named in Cyrillic",
       {text(t.path() / fs::path(u8"Иван") / "AppData"), text(t / "x"), home},
       t.path() / fs::path(u8"Иван") / "AppData" / "tavrix"},
      {"empty APPDATA is skipped", {"", text(t / "x"), home}, t / "x" / "tavrix"},
      {"unwritable APPDATA is skipped", {blocked, text(t / "x"), home}, t / "x" / "tavrix"},
      {"both unset", {"<unset>", "<unset>", home}, t / "home" / ".config" / "tavrix"},
      {"empty XDG", {"<unset>", "", home}, t / "home" / ".config" / "tavrix"},
      {"no ~/.config", {"<unset>", "<unset>", text(t / "home2")}, t / "home2" / ".tavrix"},
      {"nothing writable", {blocked, blocked, blocked}, cwd},
  };
  spit(t / "home2-config", "");
  fs::create_directories(t / "home2");
  spit(t / "home2" / ".config", "");  // a file in the way of ~/.config/tavrix
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path got = choose(c.env);
    EXPECT_EQ(got, c.want);
    EXPECT_TRUE(fs::is_directory(got));
    EXPECT_FALSE(fs::exists(got / ".write_test"));
  }
}

// The folder that holds the list is the data folder, writable or not (a full
// disk, a read-only home); the working directory never wins so.
TEST(DataDir, TheFolderThatHoldsTheDataWinsEvenWhenItCannotBeWritten) {
  TempDir t;
  const fs::path cwd = t / "cwd";
  fs::create_directories(cwd);
  ScopedCwd in(cwd);
  const fs::path home = t / "home";
  const fs::path config = home / ".config" / "tavrix";
  const fs::path dot = home / ".tavrix";
  const fs::path xdg = t / "xdg";

  // Data in ~/.tavrix (left there by a start when ~/.config could not be
  // written) beats an empty, writable ~/.config/tavrix and XDG folder.
  fs::create_directories(dot);
  spit(dot / "settings.json", "{}");
  EXPECT_EQ(choose({"<unset>", xdg.string(), home.string()}), dot);
  EXPECT_FALSE(fs::exists(xdg / "tavrix" / ".write_test"));

  // Data in the working directory alone does not make it the data folder.
  fs::remove_all(dot);
  spit(cwd / "servers.json", "[]");
  EXPECT_EQ(choose({"<unset>", "<unset>", home.string()}), config);

  // ~/.config/tavrix holds the list but cannot be written now.
  spit(config / "servers.json", "[{\"ip\": \"10.0.0.1\"}]");
  tavrix::test::ReadOnlyDir ro(config);
  if (!ro.ok()) GTEST_SKIP() << "cannot make a folder refuse writes: " << ro.why();
  EXPECT_EQ(choose({"<unset>", "<unset>", home.string()}), config);
}

TEST(DataDir, StartTightensTheFoldersAndFilesToTheOwner) {
  TempDir t;
  const fs::path dir = t / "tavrix";
  fs::create_directories(dir / "logs" / "10.0.0.1");
  for (const char* name : {"settings.json", "servers.json", "known_hosts", "servers.json.broken-20260101-000000",
                           "other.txt"})
    spit(dir / name, "x");
  spit(dir / "logs" / "10.0.0.1" / "a-probe.log", "x");
  for (const auto& e : fs::recursive_directory_iterator(dir))
    fs::permissions(e.path(), fs::perms::all, fs::perm_options::replace);
  fs::permissions(dir, fs::perms::all, fs::perm_options::replace);
  tighten_data_dir(dir);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write;
  EXPECT_EQ(mode(dir), fs::perms::owner_all);
  EXPECT_EQ(mode(dir / "logs"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir / "logs" / "10.0.0.1"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir / "logs" / "10.0.0.1" / "a-probe.log"), file);
  for (const char* name : {"settings.json", "servers.json", "known_hosts", "servers.json.broken-20260101-000000"})
    EXPECT_EQ(mode(dir / name), file) << name;
  // Not the program's file: left as it is.
  EXPECT_EQ(mode(dir / "other.txt"), fs::perms::all);

  // A working directory serving as the last resort keeps its own mode.
  const fs::path cwd = t / "work";
  fs::create_directories(cwd);
  fs::permissions(cwd, fs::perms::all, fs::perm_options::replace);
  tighten_data_dir(cwd);
  EXPECT_EQ(mode(cwd), fs::perms::all);
}
