// An installation run keeps each server's part as a stored log, with the
// passwords and the password answers typed in the window masked.
#include <QTest>

#include "core/run_logs.h"
#include "install_fixture.h"

namespace tavrix::test {
namespace {

using InstallStoredLog = InstallTest;

TEST_F(InstallStoredLog, RunIsKeptWithoutSecrets) {
  offer_release("2.6.0-848");
  ctl("apt/questions",
      "Regime admin name:\nDatabase password:\nAccept the licence? [Y/n]\nRegime admin password:\n"
      "Remote server URL:\n");
  const ServerPtr rec = add_record(standin_record("lmadmin", "lmsecret"));

  InstallLogWindow* w = start({rec});
  ASSERT_TRUE(wait_log("Database password:")) << log();
  QTest::keyClicks(w->entry(), "typed-pw-42");
  QTest::keyClick(w->entry(), Qt::Key_Return);
  ASSERT_TRUE(wait_log("Accept the licence? [Y/n]")) << log();
  ASSERT_TRUE(pump_until([&] { return w->entry()->isEnabled(); }, kInstallWaitMs));
  QTest::keyClicks(w->entry(), "Y");
  QTest::keyClick(w->entry(), Qt::Key_Return);
  ASSERT_TRUE(wait_done());

  const auto logs = RunLogs(data.path()).list(server->host());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].name.find("-install.log"), std::string::npos);
  const std::string text = slurp(logs[0].path);
  EXPECT_TRUE(in_order(text, {"=== Начинаем установку на " + where() + " ===",
                              "→ Regime admin name: lmadmin (из настроек сервера)",
                              "Database password:", "→ ******",
                              "→ (ответ пользователя) Y",
                              "→ Regime admin password: ****** (из настроек сервера)",
                              "✅ Установка на " + where() + " завершена"}));
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no terminal control sequences";
  // The window's lines, each after its time; the answers typed are the
  // file's own lines.
  EXPECT_EQ(text.find('\r'), std::string::npos) << text;
  std::string lines;
  auto stamped = [](const std::string& l) {  // "HH:MM:SS  "
    if (l.size() < 10 || l.compare(8, 2, "  ") != 0 || l[2] != ':' || l[5] != ':') return false;
    for (size_t i : {0, 1, 3, 4, 6, 7})
      if (l[i] < '0' || l[i] > '9') return false;
    return true;
  };
  size_t from = 0;
  for (size_t nl = text.find('\n'); nl != std::string::npos; from = nl + 1, nl = text.find('\n', from)) {
    const std::string l = text.substr(from, nl - from);
    ASSERT_TRUE(stamped(l)) << "line without its time: " << l;
    if (l.find("→ (ответ пользователя) ") == std::string::npos) lines += l.substr(10) + "\n";
  }
  EXPECT_EQ(from, text.size()) << "the file ends with a line feed";
  // The window gets its last lines through the event loop; the run's own
  // end line follows the server's part.
  ASSERT_TRUE(wait_log("=== Все установки завершены ===", 5000));
  EXPECT_EQ(lines, log().substr(0, lines.size()));
  // The installer's command shows once, as the run's "$ …" line: neither
  // the terminal's echo nor the shell's prompt lines and "exit".
  const std::string shown = log();
  const size_t at = shown.find("$ sudo -S perl -MPOSIX -e ");
  ASSERT_NE(at, std::string::npos) << shown;
  EXPECT_EQ(shown.find("apt-get install -y", at + 20 + shown.substr(at).find("apt-get install -y")),
            std::string::npos) << shown;
  EXPECT_EQ(shown.find("; exit"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("root@vm:~#"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("\nexit\n"), std::string::npos) << shown;
  for (const std::string& secret : {server->password(), std::string("lmsecret"), std::string("typed-pw-42")})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << "\n" << text;
  // The typed answers did reach the installer.
  EXPECT_EQ(apt_answers()[1], (std::pair<std::string, std::string>{"Database password:", "typed-pw-42"}));
}

}  // namespace
}  // namespace tavrix::test
