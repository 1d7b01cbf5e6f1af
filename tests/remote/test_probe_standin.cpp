// The probe and the batch probes through the SSH stand-in.
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "remote/health.h"
#include "remote/module.h"
#include "remote/probe.h"
#include "remote_ops_fixture.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

class ProbeTest : public RemoteOpsTest {
 protected:
  // The IP's entry is the failure entry, and its reason begins with `reason`.
  // `logged_in`: the login went through before the probe failed.
  void expect_failure(const std::string& ip, const std::string& reason, bool logged_in = false) {
    const ProbeStatus entry = entry_of(cache, ip);
    EXPECT_EQ(entry, probe_failed(entry.error, logged_in));
    EXPECT_EQ(entry.error.rfind(reason, 0), 0u) << entry.error;
  }
};

TEST_F(ProbeTest, ServerStatesGiveTheirEntries) {
  struct Case {
    const char* name;
    std::optional<std::string> package;
    bool internet;
    std::optional<std::string> local_ini;
    ProbeStatus entry;
  };
  const std::vector<Case> cases = {
      {"installed, online, INN", "2.6.0-848", true, "[m]\ninn = 7700000001\n",
       installed_status("2.6.0-848", "7700000001", true)},
      {"no package, no internet, no file", std::nullopt, false, std::nullopt,
       absent_status("—", false)},
      {"file without inn line", "1.0", true, "port = 5995\n", installed_status("1.0", "—", true)},
      {"inn without value, then a value", "1.0", false, "INN =\n inn='42'\ninn = 43\n",
       installed_status("1.0", "42", false)},
      {"only a commented INN", "1.0", true, "inn = # later\n", installed_status("1.0", "—", true)},
  };
  auto s = add_standin();
  for (const auto& c : cases) {
    server->set_package_version(c.package);
    server->set_internet(c.internet);
    if (c.local_ini) server->write_local_ini(*c.local_ini);
    else server->remove_local_ini();
    s->set_last_check("");
    ops->check_server(s);
    EXPECT_EQ(entry_without_health(cache, server->host()), c.entry) << c.name;
    EXPECT_EQ(s->last_check().size(), 19u) << c.name;
  }
  // The success was saved with its last_check.
  const Json saved = Json::parse(slurp(data / "servers.json"));
  EXPECT_EQ(saved[0]["last_check"], s->last_check());
  // One channel carried the three commands each time, in their order: the
  // package query, the configuration read through sudo, the ping; sudo was
  // called once a probe, and the password was on no command line.
  const auto log = server->exec_log();
  ASSERT_EQ(log.size(), cases.size());
  for (const std::string& command : log) {
    const size_t query = command.find("dpkg-query -W ");
    const size_t read = command.find("sudo -S ");
    const size_t ping = command.find("ping -c 1 -W 2 ");
    EXPECT_LT(query, read);
    EXPECT_LT(read, ping);
    EXPECT_NE(ping, std::string::npos);
    EXPECT_EQ(command.find(server->password()), std::string::npos);
  }
  EXPECT_EQ(server->shim_log("sudo").size(), cases.size());
}

// A maintainer script that failed leaves the package half-configured; dpkg
// still prints its version, which is no working module.
TEST_F(ProbeTest, PackageNotFullyInstalledShowsItsState) {
  auto s = add_standin();
  server->set_package_version("2.6.0-900");
  server->set_package_state("install ok half-configured");
  ops->check_server(s);
  const ProbeStatus half = entry_without_health(cache, server->host());
  EXPECT_EQ(half, installed_status("2.6.0-900", "—", true, "install ok half-configured"));
  EXPECT_EQ(version_text(half), "2.6.0-900 (не настроен)");
  server->set_package_state("deinstall ok config-files");
  ops->check_server(s);
  EXPECT_EQ(entry_of(cache, server->host()).module, ModuleState::Absent);
  EXPECT_EQ(version_text(entry_of(cache, server->host())), "Не установлен");
}

// The login works but sudo refuses its password: one failed try (a second
// and third would lock accounts with a limit of three), said in the INN
// column, and the probe ends at once.
TEST_F(ProbeTest, RefusedSudoPasswordIsOneTryAndSaysSo) {
  server->set_sudo_password("another");
  server->set_package_version("2.6.0-848");
  auto s = add_standin();
  const auto t0 = std::chrono::steady_clock::now();
  ops->check_server(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(entry_without_health(cache, server->host()), installed_status("2.6.0-848", kInnSudoRefused, true));
  EXPECT_EQ(server->sudo_failures(), 1);
}

// The configuration read goes through sudo exactly where the rule says: not
// for root; a password sudo does not ask for is read by nothing; a password
// it refused is not offered again by the next probe.
TEST_F(ProbeTest, ConfigReadThroughSudoOnlyWhereNeeded) {
  server->write_local_ini("inn = 7700000001\n");
  server->add_user("root", "rootpw");
  Json root = record_for(*server, "root");
  root["login"] = "root";
  root["password"] = "rootpw";
  ops->check_server(add(root));
  EXPECT_EQ(entry_of(cache, server->host()).inn, "7700000001");
  EXPECT_TRUE(server->shim_log("sudo").empty());

  auto s = add_standin();
  server->set_sudo_mode(SshStandin::SudoMode::NoPassword);
  ops->check_server(s);
  EXPECT_EQ(entry_of(cache, server->host()).inn, "7700000001");
  EXPECT_EQ(server->shim_log("sudo").size(), 1u);

  server->set_sudo_mode(SshStandin::SudoMode::Password);
  server->set_sudo_password("another");
  ops->check_server(s);
  ops->check_server(s);
  EXPECT_EQ(entry_of(cache, server->host()).inn, kInnSudoRefused);
  EXPECT_EQ(server->shim_log("sudo").size(), 2u) << "the refused password went to sudo once";
  EXPECT_EQ(server->sudo_failures(), 1);
  for (const auto& command : server->exec_log()) EXPECT_EQ(command.find(server->password()), std::string::npos);
}

// A server that freezes mid-command (SIGSTOP, its connection left open)
// fails its own probe after the per-wait limit; the batch goes on.
TEST_F(ProbeTest, FrozenServerFailsItsProbeAndTheBatchGoesOn) {
  config.probe_wait_s = 2;
  ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config, nullptr);
  SshStandin other;
  other.set_package_version("3.1");
  Json frozen_rec = record_for(*server, "frozen");
  frozen_rec["ip"] = "127.1";  // the same address, its own status entry
  auto frozen = add(frozen_rec);
  auto next = add(record_for(other, "next"));
  server->set_shim_delay("dpkg-query", 1.0);
  std::thread freezer([&] {
    for (int i = 0; i < 500 && server->shim_log("dpkg-query").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    server->freeze();
  });
  const auto t0 = std::chrono::steady_clock::now();
  ops->check_all_servers();
  const bool ended = pump_until([&] { return ui.statuses.size() >= 2; }, 30000);
  freezer.join();
  server->thaw();
  ASSERT_TRUE(ended);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(15));
  expect_failure("127.1", "Сервер не ответил за 2", true);
  EXPECT_EQ(entry_of(cache, other.host()).version, "3.1");
  EXPECT_EQ(next->last_check().size(), 19u);
}

// Only whole answers count: a command killed halfway through its answer,
// one that ends without an exit status, or an answer cut short fails the
// probe with its reason; last_check stays and nothing is saved.
TEST_F(ProbeTest, AnswersCutShortFailTheProbe) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  };
  using Fault = SshStandin::ShimFault;
  const std::vector<Case> cases = {
      {"package query killed mid-answer",
       [&] { server->set_shim_fault("dpkg-query", Fault{Fault::Killed, "install ok installed\\t2.6"}); },
       "Запрос версии пакета: команда прервана (код 137)"},
      {"package query cut short, exit 0",
       [&] { server->set_shim_fault("dpkg-query", Fault{Fault::ExitZero, "install ok installed\\t2.6"}); },
       "Запрос версии пакета: ответ сервера неполный"},
      {"package query answers half a record",
       [&] { server->set_shim_fault("dpkg-query", Fault{Fault::ExitZero, "install ok\\t2.6\\n"}); },
       "Запрос версии пакета: ответ сервера неполный"},
      {"no exit status from the server",
       [&] { server->set_no_exit_status(true); },
       "Запрос версии пакета: команда прервана, сервер не сообщил код её завершения"},
      {"configuration read killed mid-answer",
       [&] { server->set_shim_fault("sudo", Fault{Fault::Killed, "[m]\\ninn = 77"}); },
       "Чтение настроек модуля: команда прервана (код 137)"},
  };
  server->set_package_version("2.6.0-848");
  auto s = add_standin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s->set_last_check("2024-05-01 09:03:07");
    fs::remove(data / "servers.json");
    c.arrange();
    ops->check_server(s);
    expect_failure(server->host(), c.reason, true);
    EXPECT_EQ(s->last_check(), "2024-05-01 09:03:07");
    EXPECT_FALSE(fs::exists(data / "servers.json"));
    server->set_shim_fault("dpkg-query", std::nullopt);
    server->set_shim_fault("sudo", std::nullopt);
    server->set_no_exit_status(false);
  }
  // Whole again, the same server probes fine.
  ops->check_server(s);
  EXPECT_EQ(entry_without_health(cache, server->host()), installed_status("2.6.0-848", "—", true));
}

// The server's health comes with every probe: the service's state as
// systemd reports it, the free space of /var and /, the clock, the uptime.
TEST_F(ProbeTest, HealthAsTheServerReportsIt) {
  using Service = SshStandin::ServiceState;
  using State = ServiceHealth::State;
  struct Case {
    const char* name;
    Service service;
    int exit_status, restarts;
    State state;
  };
  const std::vector<Case> cases = {
      {"running", Service::Active, 0, 0, State::Running},
      {"failed with code 3, restarted 5 times", Service::Failed, 3, 5, State::Failed},
      {"stopped", Service::Stopped, 0, 0, State::Stopped},
      {"waiting to restart", Service::Restarting, 1, 2, State::Restarting},
      {"no unit", Service::NoUnit, 0, 0, State::NoUnit},
      {"no systemd", Service::NoSystemd, 0, 0, State::NoSystemd},
  };
  server->set_package_version("2.6.0-848");
  auto s = add_standin();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->set_service(c.service, c.exit_status, c.restarts, 600);
    ops->check_server(s);
    const ProbeStatus entry = entry_of(cache, server->host());
    EXPECT_EQ(entry.version, "2.6.0-848");
    const auto h = entry.health;
    ASSERT_TRUE(h) << testing::PrintToString(entry);
    EXPECT_EQ(h->state, c.state) << testing::PrintToString(entry);
    EXPECT_TRUE(h->failures.empty()) << testing::PrintToString(entry);
    if (c.state == State::Failed || c.state == State::Restarting) {
      EXPECT_EQ(h->exit_status, c.exit_status);
    }
    if (c.state != State::NoSystemd && c.state != State::NoUnit) {
      EXPECT_EQ(h->restarts, c.restarts);
      ASSERT_TRUE(h->since);
      EXPECT_NEAR(static_cast<double>(*h->since), static_cast<double>(std::time(nullptr) - 600), 3);
    }
    // Uptime and disks are read whatever the service does.
    ASSERT_TRUE(h->uptime_s && h->var_disk && h->root_disk);
    EXPECT_GT(*h->uptime_s, 0);
    EXPECT_EQ(h->clock_offset_s.value_or(99), 0);
  }
  // Nothing of it went through sudo, and nothing restarted anything.
  EXPECT_EQ(server->shim_log("sudo").size(), cases.size());
  EXPECT_TRUE(server->shim_log("systemctl").empty());

  // A nearly full /var of its own, and a clock five minutes ahead.
  constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;
  server->set_service(Service::Active);
  constexpr std::uint64_t kMiB = 1024ull * 1024;
  server->set_disk_space({50 * kGiB, 20 * kGiB}, SshStandin::DiskSpace{10 * kGiB, 200 * kMiB});
  server->set_clock_offset(300);
  ops->check_server(s);
  auto h = entry_of(cache, server->host()).health;
  ASSERT_TRUE(h && h->var_disk && h->root_disk && h->clock_offset_s);
  EXPECT_EQ(*h->var_disk, (DiskFree{"/var", 10 * kGiB, 200 * kMiB, 2.0}));
  EXPECT_EQ(*h->root_disk, (DiskFree{"/", 50 * kGiB, 20 * kGiB, 40.0}));
  EXPECT_NEAR(static_cast<double>(*h->clock_offset_s), 300, 1);
  server->set_clock_offset(-300);
  ops->check_server(s);
  h = entry_of(cache, server->host()).health;
  ASSERT_TRUE(h && h->clock_offset_s);
  EXPECT_NEAR(static_cast<double>(*h->clock_offset_s), -300, 1);
}

// Health reads that fail, hang or answer nonsense cost the probe nothing
// else: version, INN and internet are there as before, each failed read
// says why, and the probe is still one channel.
TEST_F(ProbeTest, FailedHealthReadsLeaveVersionInnAndInternet) {
  config.probe_wait_s = 2;
  ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config, nullptr);
  using Fault = SshStandin::ShimFault;
  server->set_package_version("2.6.0-848");
  server->write_local_ini("inn = 7700000001\n");
  auto s = add_standin();
  server->set_shim_fault("systemctl-query", Fault{Fault::Killed, ""});
  server->set_shim_fault("df", Fault{Fault::Killed, "Filesystem"});
  server->set_shim_fault("date", Fault{Fault::ExitZero, "Thu Dec 31\n"});
  ops->check_server(s);
  EXPECT_EQ(entry_without_health(cache, server->host()), installed_status("2.6.0-848", "7700000001", true));
  auto h = entry_of(cache, server->host()).health;
  ASSERT_TRUE(h);
  EXPECT_EQ(h->state, ServiceHealth::State::Unknown);
  EXPECT_EQ(h->failures, (std::vector<std::string>{"Состояние службы: команда прервана (код 137)",
                                                   "Свободное место: команда прервана (код 137)",
                                                   "Часы сервера: ответ сервера не понят"}));
  EXPECT_TRUE(h->uptime_s);
  EXPECT_EQ(s->last_check().size(), 19u);

  // A service query that hangs: the probe waits its wait, no more.
  server->set_shim_fault("systemctl-query", std::nullopt);
  server->set_shim_delay("systemctl-query", 30);
  const auto t0 = std::chrono::steady_clock::now();
  ops->check_server(s);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(entry_without_health(cache, server->host()), installed_status("2.6.0-848", "7700000001", true));
  h = entry_of(cache, server->host()).health;
  ASSERT_TRUE(h);
  ASSERT_FALSE(h->failures.empty());
  EXPECT_EQ(h->failures[0].rfind("Состояние службы: Сервер не ответил за 2", 0), 0u) << h->failures[0];
  EXPECT_EQ(server->exec_log().size(), 2u);
}

TEST_F(ProbeTest, ChangedHostKeyIsAFailureThatKeepsLastCheck) {
  auto s = add_standin();
  ops->check_server(s);
  ASSERT_EQ(entry_of(cache, server->host()).online, true);
  fs::remove(data / "servers.json");
  s->set_last_check("2024-05-01 09:03:07");

  server->change_host_key();
  ops->check_server(s);
  expect_failure(server->host(), "Ключ сервера 127.0.0.1:");
  EXPECT_EQ(s->last_check(), "2024-05-01 09:03:07");
  EXPECT_FALSE(fs::exists(data / "servers.json")) << "a failed probe must not save";
}

TEST_F(ProbeTest, WrongPasswordClosedPortAndBadOutputAreFailures) {
  Json bad = record_for(*server, "bad");
  bad["password"] = "wrong";
  auto s = add(bad);
  ops->check_server(s);
  expect_failure(server->host(), "Сервер отклонил логин или пароль (");

  // A package query whose output is not UTF-8 fails the probe too.
  auto good = add_standin("good");
  server->set_package_version(std::string("2.6\xff"));
  ops->check_server(good);
  expect_failure(server->host(), "Ответ сервера на команду не является текстом в кодировке UTF-8", true);
  EXPECT_EQ(good->last_check(), "");

  auto down = add(unreachable_record());
  ops->check_server(down);
  expect_failure(kDownIp, "Сервер отказал в подключении: порт закрыт (");
  EXPECT_EQ(down->last_check(), "");
}

TEST_F(ProbeTest, ButtonBatchProbesAllInOrderAndRedrawsOnce) {
  server->set_package_version("3.0");
  auto up = add_standin("up");
  auto down = add(unreachable_record("down"));
  ops->check_all_servers();
  // The status text is drawn at once, before the worker starts.
  ASSERT_FALSE(ui.statuses.empty());
  EXPECT_EQ(ui.statuses.front(), std::make_pair(QStringLiteral("Проверка всех серверов..."), true));

  ASSERT_TRUE(pump_until([&] { return ui.statuses.size() >= 2; }));
  EXPECT_EQ(ui.statuses.back().first,
            QStringLiteral("Проверка завершена. Проверено 2: служба работает 1, не работает 0, недоступны 1"));
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_EQ(release_refreshes, 1);
  EXPECT_EQ(entry_of(cache, server->host()).version, "3.0");
  EXPECT_EQ(up->last_check().size(), 19u);
  EXPECT_EQ(down->last_check(), "");
  expect_failure(kDownIp, "Сервер отказал в подключении");
  EXPECT_TRUE(ui.prompts_rec.boxes.empty());
}

// The start-up batch says nothing of itself; its end gives the counts.
TEST_F(ProbeTest, StartupBatchShowsOnlyTheCounts) {
  auto s = add_standin();
  server->set_service(SshStandin::ServiceState::Failed, 3);
  ops->check_all_lm_versions();
  ASSERT_TRUE(pump_until([&] { return ui.refreshes == 1 && !ui.statuses.empty(); }));
  ASSERT_EQ(ui.statuses.size(), 1u);
  EXPECT_EQ(ui.statuses[0].first, QStringLiteral("Проверено 1: служба работает 0, не работает 1, недоступны 0"));
  EXPECT_EQ(release_refreshes, 1);
  EXPECT_TRUE(cache.get(server->host()).has_value());
}

TEST_F(ProbeTest, EmptyRegistryBatchStillRefreshesAndEnds) {
  ops->check_all_servers();
  ASSERT_TRUE(pump_until([&] { return ui.statuses.size() >= 2; }));
  EXPECT_EQ(ui.statuses.back().first, QStringLiteral("Проверка завершена"));
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_EQ(release_refreshes, 1);
}

}  // namespace
}  // namespace tavrix::test
