// Installation runs end to end: the real worker and log window against the
// SSH stand-in (real bash on a real pty, shims for sudo, apt-get, dpkg and
// wget) and the HTTPS stand-in as the operator's page.
#include <QLabel>
#include <QTest>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/run_logs.h"
#include "install_fixture.h"
#include "remote/probe.h"
#include "remote/ssh_ops.h"
#include "wine_host.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

const std::string kDone = "=== Все установки завершены ===";

class InstallRun : public InstallTest {};

// The default answers of the stand-in's apt-get, in the order it asks.
const std::vector<std::pair<std::string, std::string>> kAutoAnswers = {
    {"Regime admin name:", "lmadmin"},
    {"Regime admin password:", "lmsecret"},
    {"Remote server URL [https://lm.example]:", ""},
};

}  // namespace

TEST_F(InstallRun, FullInstallWithSudoAnswersFromTheRecord) {
  server->write_local_ini("[main]\ninn = 7700000000\n");
  server->set_package_version("2.5.0-1");
  offer_release("2.6.0-848");
  const ServerPtr rec = add_record(standin_record());

  start({rec});
  ASSERT_TRUE(wait_done());
  // The package lies in a private folder of the login user, made for this run.
  const std::string deb = folder() + "/ubuntu22_regime_2.6.0-848_amd64.deb";
  const std::string l = log();
  EXPECT_EQ(deb.rfind("/tmp/tavrix-regime.", 0), 0u) << l;
  EXPECT_TRUE(in_order(l, {
      "=== Начинаем установку на " + where() + " ===\n",
      "Файл: ubuntu22_regime_2.6.0-848_amd64.deb (версия 2.6.0-848)\n",
      "✅ Подключено к " + where() + "\n",
      "$ mktemp -d /tmp/tavrix-regime.XXXXXXXXXX\n",
      "$ rm -f " + deb + " && wget --timeout=60 --tries=2 -O " + deb + " " + url_for("2.6.0-848") + "\n",
      "$ head -c 8 " + deb + " | grep -q '!<arch>' && echo OK || echo BAD\nOK\n",
      "$ dpkg --print-architecture 2>/dev/null || uname -m\namd64\n",
      "$ dpkg-deb -f " + deb + " Version\n2.6.0-848\n",
      "ИНН до обновления: 7700000000\n",
      "Запуск интерактивной установки (apt-get install, как в официальной инструкции).\n",
      "Вопросы Regime admin name / Regime admin password будут отвечены автоматически из настроек сервера (если заданы).\n",
      "$ sudo -S perl -MPOSIX -e 'setpgid(0, 0); ",
      "' env TAVRIX_INSTALL_RUN=",
      " bash -c 'export DEBIAN_FRONTEND=readline; trap '\"'\"'exit 130'\"'\"' INT TERM HUP; apt-get install -y -o DPkg::Lock::Timeout=2 " + deb +
          "; echo __APT_RC__:$?; apt-get -f install -y; echo __FIX_RC__:$?; "
          "dpkg --configure -a; echo __CFG_RC__:$?'\n",
      "→ Regime admin name: lmadmin (из настроек сервера)\n",
      "→ Regime admin password: ****** (из настроек сервера)\n",
      "→ Remote server URL: принято значение по умолчанию (Enter)\n",
      "Коды возврата: {'__APT_RC__': 0, '__FIX_RC__': 0, '__CFG_RC__': 0}\n",
      "Установленная версия после обновления: 2.6.0-848\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
      kDone + "\n",
  }));
  // Neither the login password (sudo's) nor the admin password is shown.
  EXPECT_EQ(l.find(server->password()), std::string::npos);
  EXPECT_EQ(l.find("lmsecret"), std::string::npos);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Установка модуля — srv (127.0.0.1)"));
  EXPECT_EQ(l.find("⚠"), std::string::npos);
  EXPECT_EQ(apt_answers(), kAutoAnswers);
  // The password went to sudo through the terminal, never on a command line.
  // sudo ran for the INN read, the installer and the re-probe's INN read.
  EXPECT_EQ(server->shim_log("sudo").size(), 3u);
  for (const auto& cmd : server->exec_log()) EXPECT_EQ(cmd.find(server->password()), std::string::npos);
  EXPECT_EQ(cache.get(server->host())->version, "2.6.0-848");
  EXPECT_EQ(folders_left(), 0u) << "the package is removed after the run";
  EXPECT_EQ(settings->get_text("lm_download_url"), url_for("2.6.0-848"));
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());
}

class InstallAsRoot : public InstallTest {
  SshStandin::Options server_options() const override { return {"root", "rootpw"}; }
};

// As root nothing goes through sudo; an answer typed while the package is
// still downloading waits in the queue and goes out at the session's first
// turn; questions the record cannot answer are answered in the real window.
// The re-probe fails (here: the login's password changed meanwhile): the
// INN could not be checked, so it is neither rewritten nor is the service
// restarted; dpkg's own answer on the run's connection still decides.
TEST_F(InstallAsRoot, FailedReprobeMeansTheInnWasNotChecked) {
  server->write_local_ini("inn = 7700000000\n");
  ctl("apt/reset_inn", "");
  server->set_shim_delay("apt-get", 1.0);
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_log("Запуск интерактивной установки"));
  ctl("users", "root:changed\n");
  ASSERT_TRUE(wait_done());
  const std::string l = log();
  EXPECT_TRUE(in_order(l, {
      "ИНН до обновления: 7700000000\n",
      "Установленная версия после обновления: Ошибка\n",
      "⚠ ИНН после обновления проверить не удалось: сервер не ответил на повторную проверку. "
      "ИНН не перезаписывается, сервис не перезапускается.\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
  }));
  EXPECT_EQ(l.find("Восстанавливаю"), std::string::npos);
  EXPECT_TRUE(server->shim_log("systemctl").empty());
}

TEST_F(InstallAsRoot, UnknownQuestionsAnsweredInTheWindow) {
  offer_release("2.6.0-848");
  ctl("apt/questions",
      "Regime admin name:\nRegime admin password:\nAccept the licence? [Y/n]\nRemote server URL:\n");
  ctl("apt/conffile", "");
  server->set_shim_delay("wget", 1.5);
  const ServerPtr rec = add_record(standin_record("", "lmsecret"));

  InstallLogWindow* w = start({rec});
  ASSERT_TRUE(pump_until([&] { return w->isVisible(); }, kInstallWaitMs));
  // Typed before any question: the row is off, nothing is queued.
  EXPECT_FALSE(w->entry()->isEnabled());
  w->entry()->setText("early");
  w->sendAnswer();
  EXPECT_TRUE(w->answers()->empty());

  ASSERT_TRUE(wait_log("❓ Вопрос «Regime admin name»", 8000)) << log();
  ASSERT_TRUE(pump_until([&] { return w->entry()->isEnabled(); }, kInstallWaitMs));
  w->entry()->setText("имя");
  QTest::keyClick(w->entry(), Qt::Key_Return);
  ASSERT_TRUE(wait_log("Accept the licence? [Y/n]", 8000)) << log();
  ASSERT_TRUE(pump_until([&] { return w->entry()->isEnabled(); }, kInstallWaitMs));
  QTest::keyClicks(w->entry(), "Y");
  QTest::keyClick(w->entry(), Qt::Key_Enter);
  ASSERT_TRUE(wait_log("❓ Вопрос о файле конфигурации — введите ответ в поле ниже (при обновлении обычно N = оставить существующий)."));
  ASSERT_TRUE(pump_until([&] { return w->entry()->isEnabled(); }, kInstallWaitMs));
  QTest::keyClicks(w->entry(), "N");
  QTest::mouseClick(w->sendButton(), Qt::LeftButton);
  ASSERT_TRUE(wait_done());
  // The run has ended: the row is off.
  ASSERT_TRUE(pump_until([&] { return !w->running(); }, 10000));
  EXPECT_FALSE(w->entry()->isEnabled());
  EXPECT_FALSE(w->sendButton()->isEnabled());

  const std::string l = log();
  EXPECT_TRUE(in_order(l, {
      "$ perl -MPOSIX -e 'setpgid(0, 0); ",
      "' env TAVRIX_INSTALL_RUN=",
      "❓ Вопрос «Regime admin name» — значение не задано в настройках сервера. Введите ответ в поле ниже.\n",
      "→ Regime admin password: ****** (из настроек сервера)\n",
      "→ Remote server URL: принято значение по умолчанию (Enter)\n",
      "Коды возврата: {'__APT_RC__': 0, '__FIX_RC__': 0, '__CFG_RC__': 0}\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
  }));
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"Regime admin name:", "имя"},
      {"Regime admin password:", "lmsecret"},
      {"Accept the licence? [Y/n]", "Y"},
      {"Remote server URL:", ""},
      {"*** local.ini (Y/I/N/O/D/Z) [default=N] ?", "N"},
  };
  EXPECT_EQ(apt_answers(), answers);
  EXPECT_TRUE(server->shim_log("sudo").empty());
}

// An answer that reaches the queue before its question (typed ahead, or a
// second Enter) is refused, not read by the next question: the automatic
// answers keep their places and the installer gets the typed one where it
// asked. What is typed after the installer never reaches a root shell.
TEST_F(InstallRun, EarlyAndLateAnswersReachNothing) {
  offer_release("2.6.0-848");
  server->set_shim_delay("apt-get", 2);
  const ServerPtr rec = add_record(standin_record("admin1", ""));

  InstallLogWindow* w = start({rec});
  ASSERT_TRUE(wait_log("$ sudo -S perl -MPOSIX -e ")) << log();
  EXPECT_FALSE(w->entry()->isEnabled());
  w->answers()->push("touch /tmp/early");
  ASSERT_TRUE(wait_log("❓ Вопрос «Regime admin password»", 20000)) << log();
  ASSERT_TRUE(pump_until([&] { return w->entry()->isEnabled(); }, kInstallWaitMs));
  EXPECT_EQ(w->entry()->echoMode(), QLineEdit::Password);
  w->entry()->setText(QString("настоящий"));
  QTest::keyClick(w->entry(), Qt::Key_Return);
  w->answers()->push("touch /tmp/twice");
  ASSERT_TRUE(wait_done());
  ASSERT_TRUE(pump_until([&] { return !w->running(); }, 10000));
  w->answers()->push("touch /tmp/late");
  pump_until([] { return false; }, 1000);

  const std::vector<std::pair<std::string, std::string>> answers = {
      {"Regime admin name:", "admin1"},
      {"Regime admin password:", "настоящий"},
      {"Remote server URL [https://lm.example]:", ""},
  };
  EXPECT_EQ(apt_answers(), answers);
  const std::string l = log();
  EXPECT_TRUE(in_order(l, {"→ Regime admin name: admin1 (из настроек сервера)\n",
                           "❓ Вопрос «Regime admin password»", "→ ******\n",
                           "✅ Установка на " + where() + " завершена"}))
      << l;
  EXPECT_GE(count_of(l, kLogAnswerRefused), 2u) << l;
  EXPECT_EQ(l.find("настоящий"), std::string::npos);
  for (const char* f : {"/tmp/early", "/tmp/twice", "/tmp/late"})
    EXPECT_FALSE(server->read_remote_file(f)) << f;
  EXPECT_FALSE(w->entry()->isEnabled());
}

// A sudo prompt that says "пароль" and reaches the session in two reads,
// cut inside "[sudo]", and a question cut the same way.
TEST_F(InstallRun, LocalisedSudoPromptAndQuestionsSplitAcrossReads) {
  ctl("sudo_prompt", "[sudo] пароль для %p: ");
  ctl("sudo_prompt_split", "3");
  ctl("apt/questions", "Regime admin na<PAUSE>me:\nRegime admin pass<PAUSE>word:\nRemote server URL [https://lm.example]:\n");
  offer_release("2.6.0-848");
  const ServerPtr rec = add_record(standin_record());

  start({rec});
  ASSERT_TRUE(wait_done());
  const std::string l = log();
  EXPECT_TRUE(in_order(l, {"[su", "do] пароль для admin:",
                           "→ Regime admin name: lmadmin (из настроек сервера)\n",
                           "Коды возврата: {'__APT_RC__': 0, '__FIX_RC__': 0, '__CFG_RC__': 0}\n",
                           "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n"}));
  EXPECT_EQ(l.find(server->password()), std::string::npos) << l;
  EXPECT_EQ(apt_answers(), kAutoAnswers);
}

// Nobody answers an unknown question: the session ends at its deadline and
// the run goes on with the re-probe and the verification.
TEST_F(InstallRun, SessionTimeoutThenWarningBlock) {
  config.installer_deadline_s = 3;
  make_ops();
  server->set_package_version("2.5.0-1");
  ctl("apt/questions", "Proceed anyway? [y/N]\n");
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "Proceed anyway? [y/N]",
      "⚠ Процесс установки прерван по таймауту.\n",
      "Коды возврата: {'__APT_RC__': —, '__FIX_RC__': —, '__CFG_RC__': —}\n",
      "Установленная версия после обновления: 2.5.0-1\n",
      "⚠ ВНИМАНИЕ: ожидалась версия 2.6.0-848, фактически установлена 2.5.0-1.\n",
      "  Коды возврата установщика: {'__APT_RC__': —, '__FIX_RC__': —, '__CFG_RC__': —}\n",
      "  Проверьте лог установки выше. Возможные причины:\n"
      "   • не доустановились зависимости (нет доступа к apt-репозиториям);\n"
      "   • попытка установить ту же или более старую версию;\n"
      "   • несовпадение архитектуры пакета и сервера (amd64/arm64).\n\n",
      kDone,
  }));
}

// A stored link (the page is down) with shell characters in its path and a
// Cyrillic file name: every command gets it as one word, exactly.
TEST_F(InstallRun, ShellCharactersAndCyrillicReachTheServerVerbatim) {
  const std::string url =
      "https://127.0.0.1:1/upload/$(touch /tmp/pwned)'x'`id`;&/"
      "%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C_2.6.0-848_amd64.deb";
  settings->set("lm_download_url", url);
  set_pages({});
  publish(url, fake_deb("2.6.0-848"));
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  const std::string deb = folder() + "/модуль_2.6.0-848_amd64.deb";
  EXPECT_TRUE(in_order(log(), {
      "Файл: модуль_2.6.0-848_amd64.deb (версия 2.6.0-848)\n",
      "$ rm -f '" + deb + "' && wget --timeout=60 --tries=2 -O "
      "'" + deb + "' 'https://127.0.0.1:1/upload/$(touch /tmp/pwned)'\"'\"'x'\"'\"'`id`;&/"
      "%D0%BC%D0%BE%D0%B4%D1%83%D0%BB%D1%8C_2.6.0-848_amd64.deb'\n",
      " '\"'\"'" + deb + "'\"'\"';",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
  }));
  EXPECT_EQ(server->shim_log("wget").size(), 1u);
  EXPECT_FALSE(server->read_remote_file("/tmp/pwned"));
  EXPECT_EQ(server->shim_log("apt-get").at(0), "install -y -o DPkg::Lock::Timeout=2 " + deb);
}

// The installer fails: the markers carry its codes and the version check warns.
// A link with an international host reaches the server's wget in its ASCII
// form, which works whatever the server's locale.
TEST_F(InstallRun, CyrillicHostGoesToWgetAsAscii) {
  settings->set("lm_download_url", "https://сайт.рф/upload/ubuntu22_regime_2.6.0-848_amd64.deb");
  set_pages({});
  const std::string ascii = "https://xn--80aswg.xn--p1ai/upload/ubuntu22_regime_2.6.0-848_amd64.deb";
  publish(ascii, fake_deb("2.6.0-848"));
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  const std::string l = log();
  EXPECT_TRUE(in_order(l, {" && wget --timeout=60 --tries=2 -O ", " " + ascii + "\n",
                           "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n"}))
      << l;
  ASSERT_EQ(server->shim_log("wget").size(), 1u);
  EXPECT_NE(server->shim_log("wget")[0].find(ascii), std::string::npos);
}

TEST_F(InstallRun, FailedInstallerShowsTheWarningBlock) {
  ctl("apt/status", "100\n");
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "Коды возврата: {'__APT_RC__': 100, '__FIX_RC__': 0, '__CFG_RC__': 0}\n",
      "Установленная версия после обновления: Не установлен\n",
      "⚠ ВНИМАНИЕ: ожидалась версия 2.6.0-848, фактически установлена Не установлен.\n",
      "  Коды возврата установщика: {'__APT_RC__': 100, '__FIX_RC__': 0, '__CFG_RC__': 0}\n",
      "  Проверьте лог установки выше. Возможные причины:\n",
  }));
}

// The first link is gone; the page now names another one, which serves this
// server's second attempt and every later server, and is stored.
TEST_F(InstallRun, DownloadFailureThenRediscoveredLink) {
  set_pages({{path_for("2.6.0-848")}, {path_for("2.6.1-900")}});
  publish(url_for("2.6.1-900"), fake_deb("2.6.1-900"));
  const ServerPtr rec = add_record(standin_record());
  start({rec, rec});
  ASSERT_TRUE(wait_done());
  const std::string l = log();
  EXPECT_TRUE(in_order(l, {
      "Файл: ubuntu22_regime_2.6.0-848_amd64.deb (версия 2.6.0-848)\n",
      "ERROR 404: Not Found.",
      "⚠ Скачивание не удалось (код 8: сайт загрузки ответил ошибкой).\n",
      "Пробую определить актуальную ссылку на официальном сайте...\n",
      "Новая ссылка: " + url_for("2.6.1-900") + "\n",
      "/ubuntu22_regime_2.6.1-900_amd64.deb " + url_for("2.6.1-900") + "\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.1-900)\n\n",
      "Файл: ubuntu22_regime_2.6.1-900_amd64.deb (версия 2.6.1-900)\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.1-900)\n\n",
      kDone,
  }));
  EXPECT_EQ(settings->get_text("lm_download_url"), url_for("2.6.1-900"));
  EXPECT_EQ(server->shim_log("wget").size(), 3u);
}

TEST_F(InstallRun, DownloadFailureAndTheSameLinkAgain) {
  set_pages({{path_for("2.6.0-848")}});
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "⚠ Скачивание не удалось (код 8: сайт загрузки ответил ошибкой).\n",
      "Пробую определить актуальную ссылку на официальном сайте...\n",
      "❌ Скачивание не удалось. Проверьте доступ сервера в интернет и URL в «Настройки» → «URL для скачивания ЛМ ЧЗ».\n\n",
      kDone,
  }));
  EXPECT_EQ(server->shim_log("wget").size(), 1u);
  EXPECT_TRUE(server->shim_log("apt-get").empty());
  EXPECT_EQ(log().find("ИНН до обновления"), std::string::npos);
}

TEST_F(InstallRun, HtmlPageInsteadOfAPackage) {
  set_pages({{path_for("2.6.0-848")}});
  publish(url_for("2.6.0-848"), "<!DOCTYPE html><html><body>Войдите</body></html>\n");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "\nBAD\n",
      "❌ Скачанный файл не является .deb-пакетом (возможно, сервер отдал HTML-страницу вместо файла).\n\n",
      kDone,
  }));
  EXPECT_EQ(page_reads(), 1u);  // no re-discovery
  EXPECT_TRUE(server->shim_log("apt-get").empty());
  EXPECT_EQ(log().find("dpkg --print-architecture"), std::string::npos);
}

// dpkg cannot answer, uname says x86_64, the package is for arm64.
TEST_F(InstallRun, ArchitectureMismatchWithoutABetterLink) {
  ctl("dpkg_arch", "none\n");
  ctl("uname_m", "x86_64\n");
  set_pages({{path_for("2.6.0-848", "arm64")}});
  publish(url_for("2.6.0-848", "arm64"), fake_deb("2.6.0-848"));
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "$ dpkg --print-architecture 2>/dev/null || uname -m\nx86_64\n",
      "⚠ Скачан пакет ubuntu22_regime_2.6.0-848_arm64.deb, но архитектура сервера — x86_64.\n",
      "Пробую найти пакет нужной архитектуры на сайте...\n",
      "❌ Не удалось найти пакет нужной архитектуры автоматически.\n"
      "  Укажите правильный URL вручную: «Настройки» → «URL для скачивания ЛМ ЧЗ».\n\n",
      kDone,
  }));
  EXPECT_TRUE(server->shim_log("apt-get").empty());
}

TEST_F(InstallRun, ArchitectureMismatchThenTheRightPackage) {
  set_pages({{path_for("2.6.0-848", "arm64")}, {path_for("2.6.0-848", "arm64"), path_for("2.6.0-848")}});
  publish(url_for("2.6.0-848", "arm64"), fake_deb("2.6.0-848"));
  publish(url_for("2.6.0-848"), fake_deb("2.6.0-848"));
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "⚠ Скачан пакет ubuntu22_regime_2.6.0-848_arm64.deb, но архитектура сервера — amd64.\n",
      "Новая ссылка: " + url_for("2.6.0-848") + "\n",
      "/ubuntu22_regime_2.6.0-848_amd64.deb; echo __APT_RC__",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
  }));
}

// The update drops the inn line: the run writes it back and restarts the service.
TEST_F(InstallRun, InnLostByTheUpdateIsRestored) {
  server->write_local_ini("[main]\ninn = 7700000000\nport = 5995\n");
  ctl("apt/reset_inn", "");
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "ИНН до обновления: 7700000000\n",
      "Установленная версия после обновления: 2.6.0-848\n",
      "⚠ ИНН сброшен при обновлении (было 7700000000). Восстанавливаю...\n",
      "✅ ИНН восстановлен: 7700000000\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
  }));
  EXPECT_NE(server->read_local_ini().value_or("").find("inn = 7700000000"), std::string::npos);
  EXPECT_EQ(server->shim_log("systemctl"), std::vector<std::string>{"restart regime.service"});
  EXPECT_EQ(cache.get(server->host())->inn, "7700000000");
}

// The restore counts the restart and reads the value back, as the INN
// change does: a restart that fails is no restored INN.
TEST_F(InstallRun, InnRestoreWithAFailingRestartIsAFailure) {
  server->write_local_ini("inn = \"7700000000\" # owner\n");
  ctl("apt/reset_inn", "");
  server->set_systemctl_result(1, "Job for regime.service failed.\n");
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "ИНН до обновления: 7700000000\n",
      "⚠ ИНН сброшен при обновлении (было 7700000000). Восстанавливаю...\n",
      "❌ Не удалось восстановить ИНН: не удалось перезапустить сервис: Job for regime.service failed.\n",
  }));
  EXPECT_EQ(log().find("✅ ИНН восстановлен"), std::string::npos);
  // The value went back without a stray quote.
  EXPECT_NE(server->read_local_ini().value_or("").find("inn = 7700000000\n"), std::string::npos);
}

TEST_F(InstallRun, InnRestoreFailureIsLoggedAndTheRunGoesOn) {
  server->write_local_ini("inn = 7700000000\n");
  ctl("apt/reset_inn", "dir");
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "⚠ ИНН сброшен при обновлении (было 7700000000). Восстанавливаю...\n",
      "❌ Не удалось восстановить ИНН: ",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
      kDone,
  }));
  EXPECT_EQ(log().find("✅ ИНН восстановлен"), std::string::npos);
  EXPECT_TRUE(server->shim_log("systemctl").empty());
}

// A server that cannot be reached is one error line; the next one is installed.
TEST_F(InstallRun, ConnectionFailureThenTheNextServer) {
  offer_release("2.6.0-848");
  const int down_port = unused_loopback_port();
  const ServerPtr down = add_record(Json{{"name", "down"}, {"ip", "127.0.0.2"}, {"port", down_port},
                                         {"login", "admin"}, {"password", "secret"}});
  start({down, add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  const std::string down_at = "127.0.0.2:" + std::to_string(down_port);
  EXPECT_TRUE(in_order(log(), {
      "=== Начинаем установку на " + down_at + " ===\n",
      "❌ Ошибка на " + down_at + ": ",
      "=== Начинаем установку на " + where() + " ===\n",
      "✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n\n",
      kDone,
  }));
  const std::string l = log();
  const size_t err = l.find("❌ Ошибка на " + down_at);
  EXPECT_NE(l.find("\n\n", err), std::string::npos);
  EXPECT_EQ(l.find("✅ Подключено к " + down_at), std::string::npos);
}

// Closed while the package downloads, the window goes and the run goes on:
// no question, its stored log kept, and at the end its outcome in the status
// bar (no tray on the offscreen platform, so no notification) and the
// window gone for good.
TEST_F(InstallRun, ClosedWhileDownloadingTheRunGoesOnAndTellsItsOutcome) {
  server->set_shim_delay("wget", 1.0);
  offer_release("2.6.0-848");
  InstallLogWindow* w = start({add_record(standin_record())});
  ASSERT_TRUE(wait_log("$ rm -f "));
  w->close();
  QApplication::processEvents();
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());
  ASSERT_FALSE(window.isNull());
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(w->running());
  ASSERT_TRUE(pump_until([&] { return window.isNull(); }, kInstallWaitMs));
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_EQ(cache.get(server->host())->version, "2.6.0-848");
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.status_texts().back(), QStringLiteral("Установка завершена: успешно на 1 из 1 сервера"));
  const auto logs = RunLogs(data.path()).list(server->host());
  ASSERT_FALSE(logs.empty());
  EXPECT_NE(slurp(logs[0].path).find("✅ Установка на " + where() + " завершена"), std::string::npos);
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());
}

// A window closed before the installer began comes back when a question
// waits for the user; closed while the installer runs it asks whether to
// stop: "no" keeps window and run, "yes" stops the run, and the window stays
// to show how it ended. Once the run has ended it just closes.
TEST_F(InstallRun, QuestionBringsAClosedWindowBackAndClosingThenAsks) {
  server->set_shim_delay("wget", 1.0);
  ctl("apt/conffile", "");
  offer_release("2.6.0-848");
  InstallLogWindow* w = start({add_record(standin_record())});
  ASSERT_TRUE(wait_log("$ rm -f "));
  w->close();
  QApplication::processEvents();
  ASSERT_FALSE(w->isVisible());
  ASSERT_TRUE(pump_until([&] { return w->isVisible(); }, kInstallWaitMs));
  EXPECT_FALSE(w->dismissed());
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());

  w->close();
  QApplication::processEvents();
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].kind, "ask");
  EXPECT_EQ(ui.prompts_rec.boxes[0].title, QStringLiteral("Установка модуля"));
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(w->running());

  ui.prompts_rec.yes = true;
  w->close();
  ASSERT_TRUE(pump_until([&] { return ui.refreshes > 0 && !w->running(); }, 30000));
  ASSERT_FALSE(window.isNull()) << "the window stays to show the outcome";
  EXPECT_TRUE(in_order(log(), {"⚠ Запрошена остановка установки.\n", "=== Установка прервана ===\n"}));
  w->close();
  QApplication::processEvents();
  EXPECT_TRUE(window.isNull());
  EXPECT_EQ(ui.prompts_rec.boxes.size(), 2u);
}

// The postinst fails: apt-get and dpkg fail (100/100/1) and dpkg leaves the
// package half-configured. That is no installation, whatever the version.
TEST_F(InstallRun, FailingPostinstLeavesHalfConfiguredAndIsAFailure) {
  server->set_package_version("2.5.0-1");
  server->set_postinst_fails(true);
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  const std::string l = log();
  EXPECT_TRUE(in_order(l, {
      "Коды возврата: {'__APT_RC__': 100, '__FIX_RC__': 100, '__CFG_RC__': 1}\n",
      "Установленная версия после обновления: 2.6.0-848 (не настроен)\n",
      "⚠ ВНИМАНИЕ: ожидалась версия 2.6.0-848, фактически установлена 2.6.0-848 (не настроен).\n",
      "  Состояние пакета по dpkg: install ok half-configured\n",
      "❌ Сценарий пакета завершился с ошибкой: post-installation script, код 1 (сообщение dpkg — в "
      "логе выше).\n",
      "  Проверьте лог установки выше. Возможные причины:\n"
      "   • ошибка сценария пакета (post-installation script, код 1);\n"
      "   • не доустановились зависимости (нет доступа к apt-репозиториям);\n",
      kDone,
  }));
  EXPECT_EQ(l.find("✅ Установка на"), std::string::npos) << l;
  EXPECT_EQ(cache.get(server->host())->package_state, "install ok half-configured");
}

// sudo refuses the password at the run's first use of it: one failed try,
// a clear line, and the installer is never started (its sudo would be the
// second try).
TEST_F(InstallRun, RefusedSudoPasswordEndsTheServerAfterOneTry) {
  server->set_sudo_password("another");
  offer_release("2.6.0-848");
  const auto t0 = std::chrono::steady_clock::now();
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_TRUE(in_order(log(), {
      "❌ Ошибка на " + where() + ": " + sudo_refused_message(server->user()) + "\n",
      kDone,
  }));
  EXPECT_EQ(server->sudo_failures(), 1);
  EXPECT_TRUE(server->shim_log("apt-get").empty());
  EXPECT_EQ(folders_left(), 0u);

  // A second run says so at once: no download, no sudo.
  const size_t downloads = server->shim_log("wget").size();
  ui.refreshes = 0;
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "❌ Ошибка на " + where() + ": " + sudo_refused_message(server->user()) + "\n",
      kDone,
  }));
  EXPECT_EQ(server->shim_log("wget").size(), downloads);
  EXPECT_EQ(server->shim_log("sudo").size(), 1u);
  EXPECT_EQ(server->sudo_failures(), 1);
}

// Another package manager run holds the lock: apt waits its bounded time
// and the warning says that the lock is the reason.
TEST_F(InstallRun, HeldDpkgLockIsWaitedForOnceAndNamed) {
  config.dpkg_lock_wait_s = 3;
  make_ops();
  server->hold_dpkg_lock(true);
  offer_release("2.6.0-848");
  const auto t0 = std::chrono::steady_clock::now();
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  // apt's line of every second shows once, with its count.
  const std::string waiting =
      "Waiting for cache lock: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process "
      "4242 (apt-get)";
  EXPECT_EQ(count_of(log(), waiting), 1u) << log();
  EXPECT_TRUE(in_order(log(), {
      waiting + " (×3)\n",
      "E: Could not get lock /var/lib/dpkg/lock-frontend",
      "Коды возврата: {'__APT_RC__': 100, '__FIX_RC__': 100, '__CFG_RC__': 2}\n",
      "⚠ ВНИМАНИЕ: ожидалась версия 2.6.0-848, фактически установлена Не установлен.\n",
      "  ⚠ Причина: пакетный менеджер на сервере занят другим процессом — блокировка dpkg не "
      "освободилась за 3 с.",
  }));
  // The stored log keeps it the same way.
  const auto stored = RunLogs(data.path()).list(server->host());
  ASSERT_EQ(stored.size(), 1u);
  const std::string text = slurp(stored[0].path);
  EXPECT_EQ(count_of(text, waiting), 1u) << text;
  EXPECT_NE(text.find(waiting + " (×3)\n"), std::string::npos) << text;
  // Only the first step waits; the fix step fails at once.
  const auto apt = server->shim_log("apt-get");
  ASSERT_EQ(apt.size(), 2u);
  EXPECT_EQ(apt.at(0).find("-o DPkg::Lock::Timeout=3"), 11u);
  EXPECT_EQ(apt.at(1), "-f install -y");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

// The user stops the run while the installer waits for an answer (by
// closing the window and saying yes): Ctrl-C reaches the installer, the
// channel closes, and the log says in what state the package was left.
TEST_F(InstallRun, StopWhileAQuestionWaitsInterruptsAndReportsTheState) {
  ctl("apt/conffile", "");
  offer_release("2.6.0-848");
  InstallLogWindow* w = start({add_record(standin_record()), add_record(standin_record())});
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Установка модуля — srv (127.0.0.1)"));
  ASSERT_TRUE(wait_log("❓ Вопрос о файле конфигурации"));
  // Meanwhile the package waits in a folder that only the login user can enter.
  const auto dir = server->tmp_dir() / std::filesystem::path(folder()).filename();
  EXPECT_EQ(SshStandin::host_permissions(dir) & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  ui.prompts_rec.yes = true;
  const auto t0 = std::chrono::steady_clock::now();
  w->close();
  ASSERT_TRUE(pump_until([&] { return ui.refreshes > 0; }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  ASSERT_FALSE(window.isNull()) << "the window stays to show the outcome";
  EXPECT_TRUE(in_order(log(), {
      "⚠ Запрошена остановка установки.\n",
      "⚠ Прерываю установку (Ctrl-C)...\n",
      "Коды возврата: {'__APT_RC__': —, '__FIX_RC__': —, '__CFG_RC__': —}\n",
      "✅ Процессов установщика на сервере не осталось (apt-get, dpkg, debconf).\n",
      "✅ Блокировка dpkg свободна.\n",
      "⚠ Установка на " + where() + " прервана. Пакет regime оставлен в состоянии: 2.6.0-848 "
      "(распакован, не настроен) — install ok unpacked.\n",
      "=== Установка прервана ===\n",
  }));
  EXPECT_EQ(log().find("Начинаем установку", log().find("Прерываю")), std::string::npos)
      << "the second server is not started";
  EXPECT_EQ(folders_left(), 0u);
  EXPECT_EQ(version_text(*cache.get(server->host())), "2.6.0-848 (распакован, не настроен)");
}

// Stopped while the package downloads: the installer never starts, and the
// folder goes.
TEST_F(InstallRun, StopDuringTheDownloadNeverStartsTheInstaller) {
  server->set_shim_delay("wget", 1.0);
  offer_release("2.6.0-848");
  InstallLogWindow* w = start({add_record(standin_record())});
  ASSERT_TRUE(wait_log("$ rm -f "));
  w->requestStop();
  ASSERT_TRUE(pump_until([&] { return ui.refreshes > 0; }, 30000));
  EXPECT_TRUE(in_order(log(), {
      "⚠ Запрошена остановка установки.\n",
      "⚠ Установка на " + where() + " прервана до запуска установщика; пакет на сервере не менялся.\n",
      "=== Установка прервана ===\n",
  }));
  EXPECT_TRUE(server->shim_log("apt-get").empty());
  EXPECT_EQ(folders_left(), 0u);
}

// A slow download is cut short by the stop: its channel closes at wget's
// next progress line instead of after the whole download.
TEST_F(InstallRun, StopCutsASlowDownloadShort) {
  ctl("web/slow", "60");
  offer_release("2.6.0-848");
  InstallLogWindow* w = start({add_record(standin_record())});
  ASSERT_TRUE(pump_until([&] { return !server->shim_log("wget").empty(); }, 30000));
  QTest::qWait(500);  // a few progress lines on their way
  const auto t0 = std::chrono::steady_clock::now();
  w->requestStop();
  ASSERT_TRUE(pump_until([&] { return ui.refreshes > 0; }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_TRUE(in_order(log(), {
      " .......... ",
      "⚠ Установка на " + where() + " прервана до запуска установщика; пакет на сервере не менялся.\n",
      "=== Установка прервана ===\n",
  }));
  EXPECT_TRUE(server->shim_log("apt-get").empty());
  EXPECT_EQ(folders_left(), 0u);
}

// The server freezes while the installer waits for the user: the session's
// keep-alive finds it within seconds instead of the 30-minute deadline.
TEST_F(InstallRun, FrozenServerDuringTheSessionIsFoundByTheKeepAlive) {
  config.installer_keepalive_ms = 1000;
  make_ops();
  ctl("apt/conffile", "");
  offer_release("2.6.0-848");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_log("❓ Вопрос о файле конфигурации"));
  server->freeze();
  const auto t0 = std::chrono::steady_clock::now();
  const bool done = pump_until([&] { return ui.refreshes > 0; }, 30000);
  server->thaw();
  ASSERT_TRUE(done);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  EXPECT_TRUE(in_order(log(), {
      "❌ Сервер перестал отвечать (нет ответа на проверку связи). Сеанс установки закрыт.\n",
      "❌ Ошибка на " + where() + ": сервер перестал отвечать\n",
      kDone,
  }));
}

// A real package built by dpkg-deb (uncompressed, so that the stand-in's
// apt-get finds its version line too).
std::string real_deb(const TempDir& dir, const std::string& version) {
  const auto root = dir.path() / "pkg";
  write_file(root / "DEBIAN" / "control",
             "Package: regime\nVersion: " + version +
                 "\nArchitecture: amd64\nMaintainer: Test <test@example.org>\nDescription: test\n");
  const auto out = dir.path() / "regime.deb";
#ifdef _WIN32
  // Under Wine: this machine's dpkg-deb, through the host bridge.
  using tavrix::test::host::sh_quote, tavrix::test::host::unix_path;
  if (tavrix::test::host::run("dpkg-deb -Znone --root-owner-group --build " + sh_quote(unix_path(root)) + " " +
                      sh_quote(unix_path(out)) + " >/dev/null 2>&1") != 0)
    return {};
#else
  const std::string cmd = "dpkg-deb -Znone --root-owner-group --build '" + root.string() + "' '" +
                          out.string() + "' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
#endif
  std::ifstream in(out, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The version the installation must reach is the package's own, read by
// dpkg-deb on the server: a Debian revision or an epoch that the file name
// leaves out still verifies; the file name's version stays in the "Файл:" line.
TEST_F(InstallRun, ThePackagesOwnVersionIsExpected) {
  TempDir build;
  const struct {
    std::string name_version, package_version, bytes;
  } cases[] = {
      {"2.6.0-848ubuntu1", "2.6.0-848ubuntu1", fake_deb("2.6.0-848ubuntu1")},
      {"2.6.0-848", "1:2.6.0-848", real_deb(build, "1:2.6.0-848")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package_version);
    ASSERT_FALSE(c.bytes.empty()) << "dpkg-deb could not build the package";
    ui.refreshes = 0;
    set_pages({{path_for(c.name_version)}});
    publish(url_for(c.name_version), c.bytes);
    start({add_record(standin_record())});
    ASSERT_TRUE(wait_done());
    const std::string deb = folder() + "/ubuntu22_regime_" + c.name_version + "_amd64.deb";
    EXPECT_TRUE(in_order(log(), {
        "Файл: ubuntu22_regime_" + c.name_version + "_amd64.deb (версия 2.6.0-848)\n",
        "$ dpkg-deb -f " + deb + " Version\n" + c.package_version + "\n",
        "✅ Установка на " + where() + " завершена (версия " + c.package_version + ")\n\n",
    }));
    EXPECT_EQ(log().find("ВНИМАНИЕ"), std::string::npos) << log();
    delete window.data();
  }
}

// A package whose control data names no version: the run says so and
// falls back to the file name's version, which the result then fails.
TEST_F(InstallRun, PackageWithoutAVersionFallsBackToTheFileName) {
  server->set_package_version("2.5.0-1");
  set_pages({{path_for("2.6.0-848")}});
  publish(url_for("2.6.0-848"), "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n");
  start({add_record(standin_record())});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(in_order(log(), {
      "$ dpkg-deb -f ",
      "⚠ Версию пакета прочитать не удалось (dpkg-deb); сравниваю с версией из имени файла.\n",
      "⚠ ВНИМАНИЕ: ожидалась версия 2.6.0-848, фактически установлена ",
  }));
}

// Questions of every shape: once the installer stays quiet for about two
// seconds, the row opens with its last line beside it, and "⏎ Enter" sends
// an empty answer. While the output still flows, the row stays off.
TEST_F(InstallAsRoot, QuestionsOfAnyShapeCanBeAnswered) {
  offer_release("2.6.0-848");
  ctl("apt/questions", "Press [ENTER] to continue…\nEnter value:<NL>\nИмя профиля\n");
  InstallLogWindow* w = start({add_record(standin_record())});
  auto row_open = [&] { return w->enterButton()->isEnabled() && w->entry()->isEnabled(); };

  ASSERT_TRUE(wait_log("Press [ENTER] to continue…", 20000)) << log();
  EXPECT_FALSE(row_open()) << "the installer said it only now";
  ASSERT_TRUE(pump_until(row_open, 10000));
  EXPECT_EQ(w->questionLabel()->toolTip(), QStringLiteral("Press [ENTER] to continue…"));
  EXPECT_TRUE(w->questionLabel()->isVisibleTo(w));
  QTest::mouseClick(w->enterButton(), Qt::LeftButton);

  ASSERT_TRUE(wait_log("Enter value:", 20000)) << log();
  ASSERT_TRUE(pump_until([&] { return row_open() && w->questionLabel()->toolTip() == "Enter value:"; }, 10000));
  w->entry()->setText("42");
  QTest::keyClick(w->entry(), Qt::Key_Return);

  ASSERT_TRUE(wait_log("Имя профиля", 20000)) << log();
  ASSERT_TRUE(pump_until([&] { return row_open() && w->questionLabel()->toolTip() == "Имя профиля"; }, 10000));
  w->entry()->setText("кто-то");
  QTest::mouseClick(w->sendButton(), Qt::LeftButton);

  ASSERT_TRUE(wait_done());
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"Press [ENTER] to continue…", ""}, {"Enter value:", "42"}, {"Имя профиля", "кто-то"}};
  EXPECT_EQ(apt_answers(), answers);
  EXPECT_TRUE(in_order(log(), {"✅ Установка на " + where() + " завершена (версия 2.6.0-848)\n"}));
  ASSERT_TRUE(pump_until([&] { return !w->running(); }, 10000));
  EXPECT_FALSE(row_open());
  EXPECT_FALSE(w->questionLabel()->isVisibleTo(w));
}

// "Прервать" while the package's config script waits on a debconf question
// under a dpkg in a session of its own (as apt runs it), with processes
// that shrug off SIGINT and SIGTERM: the whole installer ends on the
// server, the run reads back that nothing of it is left and that dpkg's
// lock is free, and only then says "прервана".
#ifndef _WIN32  // reads the stand-in's process table (tests/windows/not_under_wine.txt)
TEST_F(InstallRun, StopEndsTheWholeInstallerOnTheServer) {
  ctl("apt/debconf", "Regime admin name:");
  offer_release("2.6.0-848");
  InstallLogWindow* w = start({add_record(standin_record("", ""))});
  ASSERT_TRUE(wait_log("❓ Вопрос «Regime admin name»", 20000)) << log();
  auto installer_left = [&] {
    std::vector<std::string> left;
    for (const std::string& p : server->sandbox_processes())
      if (p == "apt-get" || p == "dpkg" || p == "frontend" || p == "regime.config" || p == "setsid" ||
          p == "sudo")
        left.push_back(p);
    return left;
  };
  // The question really waits in the config script, under dpkg and debconf.
  for (const char* p : {"apt-get", "dpkg", "frontend", "regime.config"}) {
    const auto all = installer_left();
    EXPECT_NE(std::find(all.begin(), all.end(), p), all.end()) << p;
  }
  w->requestStop();
  ASSERT_TRUE(pump_until([&] { return ui.refreshes > 0; }, 60000));
  EXPECT_EQ(installer_left(), std::vector<std::string>{});
  EXPECT_TRUE(in_order(log(), {
      "⚠ Прерываю установку (Ctrl-C)...\n",
      "⚠ Установщик ещё работает (", ") — завершаю его (SIGTERM)...\n",
      "⚠ Установщик ещё работает (", "frontend", ") — снимаю его (SIGKILL)...\n",
      "Коды возврата: {'__APT_RC__': —, '__FIX_RC__': —, '__CFG_RC__': —}\n",
      "✅ Процессов установщика на сервере не осталось (apt-get, dpkg, debconf).\n",
      "✅ Блокировка dpkg свободна.\n",
      "⚠ Установка на " + where() + " прервана. Пакет regime оставлен в состоянии: ",
      "=== Установка прервана ===\n",
  }));
  // The question was never answered, and nothing ran after the stop.
  EXPECT_TRUE(apt_answers().empty());
  EXPECT_EQ(server->shim_log("apt-get").size(), 1u);
  EXPECT_EQ(folders_left(), 0u);
}
#endif

namespace {
// The run ends before the first server: no SSH server is needed.
class InstallPreparation : public InstallTest {
  bool needs_server() const override { return false; }
};
}  // namespace

// The server installs what it downloads as root: a link without TLS is
// refused before any server is touched.
TEST_F(InstallPreparation, HttpLinkIsRefused) {
  settings->set("lm_download_url", "http://127.0.0.1:1/upload/ubuntu22_regime_2.6.0-848_amd64.deb");
  set_pages({});
  start({add_record(Json{{"name", "x"}, {"ip", "127.0.0.2"}, {"port", 1}, {"login", "a"}, {"password", "b"}})});
  ASSERT_TRUE(wait_done());
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].kind, "error");
  EXPECT_NE(ui.prompts_rec.boxes[0].text.indexOf(QStringLiteral("https://")), -1);
  EXPECT_EQ(log().find("Начинаем установку"), std::string::npos);
  // The window that stays open says the same, and that the run is over.
  ASSERT_TRUE(pump_until([&] { return log().find(kDone) != std::string::npos; }, 10000));
  EXPECT_EQ(log(), "❌ " + ui.prompts_rec.boxes[0].text.toStdString() + "\n" + kDone + "\n");
}

TEST_F(InstallPreparation, NoDownloadLinkEndsWithABox) {
  settings->set("lm_download_url", "");
  set_pages({});  // the page fails
  InstallLogWindow* w = start({std::make_shared<Server>(Json{{"ip", "127.0.0.2"}})});
  ASSERT_TRUE(wait_done());
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].kind, "error");
  EXPECT_EQ(ui.prompts_rec.boxes[0].title, QString("Ошибка"));
  EXPECT_EQ(ui.prompts_rec.boxes[0].text, QString("Не удалось определить URL для скачивания."));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  QApplication::processEvents();
  EXPECT_EQ(w->logArea()->toPlainText(),
            QString::fromStdString("❌ Не удалось определить URL для скачивания.\n" + kDone + "\n"));
  EXPECT_EQ(ui.refreshes, 0);
}

// A stored link with a query does not end in ".deb"; the page has nothing better.
TEST_F(InstallPreparation, LinkThatIsNoPackageAndNothingOnThePage) {
  settings->set("lm_download_url", "https://127.0.0.1:1/regime_2.6.0-1_amd64.deb?x=1");
  set_pages({});
  start({std::make_shared<Server>(Json{{"ip", "127.0.0.2"}})});
  ASSERT_TRUE(wait_done());
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_EQ(ui.prompts_rec.boxes[0].text,
            QString("Не удалось определить актуальную ссылку для скачивания.\n"
                    "Укажите URL вручную: «Настройки» → «URL для скачивания ЛМ ЧЗ»."));
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(30)));
  QApplication::processEvents();
  EXPECT_EQ(log(), "Сохранённая ссылка не похожа на .deb-файл — ищу актуальную на сайте...\n"
                   "❌ Не удалось определить актуальную ссылку для скачивания.\n"
                   "Укажите URL вручную: «Настройки» → «URL для скачивания ЛМ ЧЗ».\n" + kDone + "\n");
  EXPECT_EQ(ui.refreshes, 0);
}

// The page is read once more and its link is used (and stored).
TEST_F(InstallPreparation, LinkThatIsNoPackageReplacedFromThePage) {
  settings->set("lm_download_url", "https://127.0.0.1:1/upload/download");
  // The forced refresh finds nothing on the page; the second read finds a link.
  set_pages({{}, {path_for("2.7.0-5")}});
  start({std::make_shared<Server>(Json{{"ip", "127.0.0.2"}, {"port", unused_loopback_port()}})});
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());
  EXPECT_TRUE(in_order(log(), {
      "Сохранённая ссылка не похожа на .deb-файл — ищу актуальную на сайте...\n",
      "Найдена ссылка: " + url_for("2.7.0-5") + "\n",
      "Файл: ubuntu22_regime_2.7.0-5_amd64.deb (версия 2.7.0-5)\n",
      "❌ Ошибка на 127.0.0.2:",
      kDone,
  }));
  EXPECT_EQ(settings->get_text("lm_download_url"), url_for("2.7.0-5"));
}
