// The module's service through the SSH stand-in: its journal, and a restart
// whose state is read back.
#include <string>

#include "core/run_logs.h"
#include "remote/health.h"
#include "remote/module.h"
#include "remote/service_ops.h"
#include "remote/ssh_ops.h"
#include "gui/remote_dialogs.h"
#include "remote_ops_fixture.h"

namespace tavrix::test {
namespace {

class ServiceTest : public RemoteOpsTest {
 protected:
  void SetUp() override {
    RemoteOpsTest::SetUp();
    // The base set-up can end without a server; its return does not end this override, so the
    // check has to be repeated here.
    if (!server) return;
    // No wait before the state is read back: the stand-in's restart is
    // over when systemctl returns.
    config.service_settle_ms = 0;
    config.service_check_limit_ms = 3000;
    // Built again after both settings are changed, so that the config handed over already holds
    // them.
    ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config, [] {});
  }
  // Gives an empty string when the entry has no health, so a missing reading cannot pass for a
  // state such as "failed".
  std::string service_of(const std::string& ip) {
    const auto h = entry_of(cache, ip).health;
    return h ? service_state_name(h->state) : "";
  }
  // Takes the first match in the order list() gives. With no match the result is empty, and the
  // callers' searches for expected text then fail.
  std::string last_log(const std::string& what) {
    for (const auto& e : RunLogs(data.path()).list(server->host()))
      if (e.name.find("-" + what + ".log") != std::string::npos) return slurp(e.path);
    return "";
  }
};

TEST_F(ServiceTest, RestartReadsTheStateBack) {
  auto s = add_standin("Касса");
  const std::string ip = server->host();
  struct {
    const char* what;
    int status;
    const char* err;
    const char* line;
    const char* state;
  } cases[] = {
      {"the restart brings it up", 0, "", "Касса (127.0.0.1): перезапущена, работает", "running"},
      {"the restart fails and it stays failed", 1, "Job for regime.service failed because the control process exited",
       "Касса (127.0.0.1): не перезапущена — Job for regime.service failed because the control process exited; не "
       "работает (failed)",
       "failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has to start from a failed service, because the first one leaves it running.
    server->set_service(SshStandin::ServiceState::Failed, 3);
    server->set_systemctl_result(c.status, c.err);
    ops->check_server(s);
    ASSERT_EQ(service_of(ip), "failed");
    // The shim log keeps growing over the cases, so one restart is measured as a difference from
    // this count.
    const size_t restarts_before = server->shim_log("systemctl").size();
    EXPECT_EQ(ops->restart_service(s), c.line);
    // The restart went through sudo, once, and is-active was asked after it.
    const auto calls = server->shim_log("systemctl");
    ASSERT_EQ(calls.size(), restarts_before + 1);
    EXPECT_EQ(calls.back(), "restart regime.service");
    const auto queries = server->shim_log("systemctl-query");
    ASSERT_FALSE(queries.empty());
    EXPECT_EQ(queries.back(), "is-active regime.service");
    // No probe runs after the restart, so a change from "failed" to "running" in the cache can
    // only come from the restart's own read-back.
    EXPECT_EQ(service_of(ip), c.state);
    const std::string log = last_log("restart");
    EXPECT_NE(log.find("$ systemctl restart regime.service"), std::string::npos) << log;
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
    EXPECT_EQ(log.find(server->password()), std::string::npos);
  }
  for (const std::string& command : server->exec_log()) EXPECT_EQ(command.find(server->password()), std::string::npos);
}

// A server never probed gets no entry from a restart: the row does not
// pass for a failed probe.
TEST_F(ServiceTest, RestartOfAServerNeverProbedLeavesNoEntry) {
  // No check_server call comes first: the cache is empty for this address, and the restart still
  // reports its result.
  auto s = add_standin("Касса");
  EXPECT_EQ(ops->restart_service(s), "Касса (127.0.0.1): перезапущена, работает");
  EXPECT_FALSE(cache.get(server->host()).has_value());
}

TEST_F(ServiceTest, RestartWithARefusedPasswordTriesSudoOnce) {
  auto s = add_standin("Касса");
  server->set_sudo_password("другой");
  const std::string first = ops->restart_service(s);
  EXPECT_EQ(first, "Касса (127.0.0.1): не перезапущена — " + sudo_refused_message(server->user())) << first;
  // The second call repeats the first answer while the failure count stays at 1, so the refused
  // password was not offered to sudo again.
  EXPECT_EQ(ops->restart_service(s), first);
  EXPECT_EQ(server->sudo_failures(), 1);
  EXPECT_TRUE(server->shim_log("systemctl").empty());
}

TEST_F(ServiceTest, RestartOfSeveralAsksOnceListingThem) {
  auto a = add_standin("Касса");
  auto b = add(unreachable_record("Склад"));
  RemoteDialogs(ui, *ops).restartServices({a, b});
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  const auto& box = ui.prompts_rec.boxes[0];
  EXPECT_EQ(box.kind, "ask");
  EXPECT_EQ(box.title, QStringLiteral("Перезапуск службы"));
  EXPECT_EQ(box.text, QStringLiteral("Перезапустить службу regime.service на серверах (2):\nКасса (127.0.0.1)\n"
                                     "Склад (127.0.0.2)?"));
  // "Нет": nothing ran.
  EXPECT_TRUE(server->shim_log("systemctl").empty());
  EXPECT_TRUE(ui.statuses.empty());
}

TEST_F(ServiceTest, JournalGivesTheNewestLinesThroughSudo) {
  auto s = add_standin();
  std::string journal;
  for (int i = 1; i <= 400; ++i) journal += "2026-12-31T10:00:00+0300 host regime[1]: строка " + std::to_string(i) + "\n";
  server->set_journal(journal);
  const ModuleJournal got = ops->read_journal(s);
  EXPECT_EQ(got.failure, QString());
  EXPECT_EQ(got.note, QString());
  const QStringList lines = got.text.split('\n');
  ASSERT_EQ(lines.size(), kJournalLines);
  EXPECT_TRUE(lines.front().endsWith(QStringLiteral("строка 101")));
  EXPECT_TRUE(lines.back().endsWith(QStringLiteral("строка 400")));
  EXPECT_EQ(server->shim_log("journalctl"),
            (std::vector<std::string>{"-u regime.service --no-pager -o short-iso -n 300"}));
  EXPECT_EQ(server->shim_log("sudo").size(), 1u);
  const std::string log = last_log("journal");
  EXPECT_NE(log.find("строка 400"), std::string::npos);
  EXPECT_NE(log.find("✅ Журнал прочитан"), std::string::npos);
}

TEST_F(ServiceTest, JournalBeyondItsBoundKeepsTheNewestWholeLines) {
  auto s = add_standin();
  // 300 lines of 10 KiB: 3 MiB, of which the newest 2 MiB come.
  std::string journal;
  for (int i = 1; i <= 300; ++i) journal += std::to_string(i) + " " + std::string(10 * 1024, 'x') + "\n";
  server->set_journal(journal);
  const ModuleJournal got = ops->read_journal(s);
  EXPECT_EQ(got.failure, QString());
  // The note belongs to the byte limit: the test above loses 100 of its 400 lines to the line
  // limit and gets no note.
  EXPECT_EQ(got.note, QStringLiteral("Показаны последние 2 МБ журнала."));
  EXPECT_LE(static_cast<size_t>(got.text.toUtf8().size()), kJournalMaxBytes);
  ASSERT_FALSE(got.text.isEmpty());
  EXPECT_TRUE(got.text.at(0).isDigit()) << "no half line opens the text";
  EXPECT_TRUE(got.text.endsWith(QString(10, 'x')));
  EXPECT_TRUE(got.text.split('\n').back().startsWith(QStringLiteral("300 ")));
}

TEST_F(ServiceTest, JournalOfAnUnreachableServerSaysWhy) {
  auto s = add(unreachable_record());
  const ModuleJournal got = ops->read_journal(s);
  EXPECT_TRUE(got.failure.startsWith(QStringLiteral("Ошибка подключения: Сервер отказал в подключении")))
      << got.failure.toStdString();
  EXPECT_TRUE(got.text.isEmpty());
}

// The counts at a batch's end: a server whose service could not be read
// counts as not running, one that failed after its login as unreachable,
// one never probed not at all.
TEST(BatchCounts, CountTheFleetAndEndTheBatchText) {
  StatusCache cache;
  std::vector<ServerPtr> list;
  auto with_service = [](const char* service) {
    ProbeStatus s = installed_status("1.0", "—", true);
    s.health = health_from_json(Json{{"service", service}});
    return s;
  };
  // Without an entry the server joins the list but not the cache, which is how a server never
  // probed looks to the count.
  auto server = [&](const std::string& ip, std::optional<ProbeStatus> entry) {
    list.push_back(std::make_shared<Server>(Json{{"name", ip}, {"ip", ip}}));
    if (entry) cache.put(ip, *entry);
  };
  server("1", with_service("running"));
  server("2", with_service("failed"));
  server("3", with_service("unknown"));
  server("4", installed_status("1.0", "—", true));  // no health read
  server("5", probe_failed("", true));
  server("6", probe_failed());
  server("7", std::nullopt);
  // An entry that holds only an INN is not a probe result either, so it stays out of the counts
  // like server 7.
  server("8", inn_only_status("77"));
  const BatchCounts n = count_batch(cache, list);
  // Server 1 is running; 2, 3 and 4 are not; 5 and 6 are unreachable. That makes 1 + 3 + 2 = 6 of
  // the 8 listed.
  EXPECT_EQ(batch_counts_text(n), QStringLiteral("Проверено 6: служба работает 1, не работает 3, недоступны 2"));
  EXPECT_EQ(batch_end_text(QStringLiteral("Проверка завершена"), n),
            QStringLiteral("Проверка завершена. Проверено 6: служба работает 1, не работает 3, недоступны 2"));
  // With no text of its own the batch ends with the bare counts, without a leading separator.
  EXPECT_EQ(batch_end_text(QString(), n), batch_counts_text(n));
  // Nothing probed: the batch's own text alone, or none.
  EXPECT_EQ(batch_end_text(QStringLiteral("Проверка завершена"), BatchCounts{}), QStringLiteral("Проверка завершена"));
  EXPECT_EQ(batch_end_text(QString(), BatchCounts{}), QString());
}

}  // namespace
}  // namespace tavrix::test
