// The stored logs of each server: where they go, what they keep, how many.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/run_logs.h"
#include "test_util.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

// Checks how the logs of runs are kept on disk: a folder for each server address, secrets masked
// in the text, and a limit on the number of files. open() gives a log that takes lines and answers
// one by one, while write() stores a whole run in one call. list() and read() then find the files
// again, and read() must refuse paths that lead out of the logs folder.
TEST(RunLogs, FolderNamesStayInsideAndApart) {
  // An empty address becomes a lone "%", which cannot clash with another name because a literal
  // percent sign turns into "%25". Dots stay as they are except in "." and "..", which would
  // otherwise name real folders.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"10.0.0.1", "10.0.0.1"},
      {"shop-1.example.ru", "shop-1.example.ru"},
      {"../../etc", "..%2F..%2Fetc"},
      {"..", "%2E%2E"},
      {".", "%2E"},
      {"", "%"},
      {"fe80::1", "fe80%3A%3A1"},
      {"a b", "a%20b"},
      {"a%20b", "a%2520b"},  // never the same folder as the one above
      {"сервер", "%D1%81%D0%B5%D1%80%D0%B2%D0%B5%D1%80"},
  };
  for (const auto& [ip, want] : cases) EXPECT_EQ(RunLogs::folder_name(ip), want) << ip;
}

TEST(RunLogs, SecretsAndPasswordAnswersAreMasked) {
  TempDir data;
  RunLogs logs(data.path());
  // The empty secret must match nothing: the harmless lines are expected back unchanged.
  auto log = logs.open("10.0.0.1", "install", {"s3cret", "", "adminpw"});
  log->line("$ sudo -S bash -c 'echo s3cret'");
  log->line("Regime admin name:");
  log->answer("ivanov", false);
  // The underline codes around the prompt must not hide that it asks for a password. The answer is
  // then masked here and wherever it is echoed later.
  log->line("\x1b[4mDatabase password:\x1b[24m ");
  log->answer("typed-pw", false);  // not flagged, but the output asked for a password
  log->line("Regime admin password:");
  log->answer("flagged-pw", true);  // the session logs its own masked line
  log->line("echo of typed-pw, flagged-pw and adminpw");
  log->line("Сервер ответил: готово");
  const std::string text = slurp(log->path());
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("adminpw"), std::string::npos) << text;
  EXPECT_EQ(text.find("typed-pw"), std::string::npos) << text;
  EXPECT_EQ(text.find("flagged-pw"), std::string::npos) << text;
  EXPECT_NE(text.find("→ (ответ пользователя) ivanov\n"), std::string::npos) << text;
  EXPECT_NE(text.find("→ (ответ пользователя) ******\n"), std::string::npos) << text;
  EXPECT_NE(text.find("echo of ******, ****** and ******\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Сервер ответил: готово\n"), std::string::npos) << text;
  EXPECT_EQ(log->path().parent_path(), data.path() / "logs" / "10.0.0.1");
  EXPECT_NE(log->path().filename().string().find("-install.log"), std::string::npos);
}

TEST(RunLogs, FiftyFilesAServerOldestGoFirst) {
  TempDir data;
  RunLogs logs(data.path());
  std::vector<fs::path> made;
  // With 55 runs and room for 50, runs 0 to 4 go and 5 to 54 stay. The two kinds alternate, so the
  // limit covers them together.
  for (int i = 0; i < 55; ++i) {
    auto log = logs.open("10.0.0.1", i % 2 ? "probe" : "inn", {});
    log->line("run " + std::to_string(i));
    made.push_back(log->path());
  }
  logs.write("10.0.0.2", "probe", {"other server"}, {});

  const auto listed = logs.list("10.0.0.1");
  ASSERT_EQ(listed.size(), kRunLogsPerServer);
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(fs::exists(made[i])) << i;
  for (int i = 5; i < 55; ++i) EXPECT_TRUE(fs::exists(made[i])) << i;
  // Newest first, and each readable by the list's path.
  EXPECT_EQ(listed.front().path, made.back());
  EXPECT_NE(logs.read(listed.front().path).value_or("").find("run 54"), std::string::npos);
  EXPECT_EQ(logs.list("10.0.0.2").size(), 1u);
  EXPECT_TRUE(logs.list("10.0.0.3").empty());
  // Nothing outside the logs folder is read through it.
  spit(data / "settings.json", "{}");
  EXPECT_FALSE(logs.read(data / "settings.json"));
  // This path begins inside the logs folder and climbs out again, so comparing its beginning would
  // not be enough.
  EXPECT_FALSE(logs.read(data / "logs" / "10.0.0.1" / ".." / ".." / "settings.json"));
}

// Logs name every server, login and INN: nobody but the user reads them,
// whatever the process's umask lets through.
TEST(RunLogs, FoldersAndFilesAreTheOwnersAlone) {
  TempDir dir;
  RunLogs logs(dir.path());
  logs.write("10.0.0.1", "probe", {"❌ нет ответа"}, {});
  const auto list = logs.list("10.0.0.1");
  ASSERT_EQ(list.size(), 1u);
  auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::mask; };
  EXPECT_EQ(mode(dir / "logs"), fs::perms::owner_all);
  EXPECT_EQ(mode(dir / "logs" / "10.0.0.1"), fs::perms::owner_all);
  EXPECT_EQ(mode(list[0].path), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace tavrix::test
