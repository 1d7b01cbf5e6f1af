// Helper of bench/fleet: 50 servers, 45 SSH stand-ins each on its own
// loopback address and, in every tenth place, one that drops connection
// attempts (its TCP handshake never completes). The whole list is probed as
// the start-up batch and "🔄 Проверить все" probe it: eight at once in a
// session's first batch, one server at a time, then eight at once again
// after that batch.
// Each run probes both ways; prints every run, then the medians as
// "serial_s <x>" and "parallel_s <y>".
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "core/ui.h"
#include "remote/remote_ops.h"
#include "ssh_standin.h"
#include "test_util.h"

namespace {

// The probe asks nothing and shows no box: no window is needed.
class NoUi final : public tavrix::UiHost, public tavrix::Prompts {
 public:
  QWidget* main_window() override { return nullptr; }
  void set_status(const QString&, bool) override {}
  void refresh_status_text() override {}
  tavrix::Prompts& prompts() override { return *this; }
  std::optional<QString> selected_ip() override { return std::nullopt; }
  void close_main_window() override {}
  void error(QWidget*, const QString&, const QString&) override {}
  void warning(QWidget*, const QString&, const QString&) override {}
  void info(QWidget*, const QString&, const QString&) override {}
  bool ask_yes_no(QWidget*, const QString&, const QString&) override { return false; }
};

constexpr int kServers = 50;
constexpr int kSilentEvery = 10;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  using tavrix::test::SshStandin;
  if (auto why = SshStandin::unavailable_reason(); !why.empty()) {
    std::cerr << "stand-in unavailable: " << why << "\n";
    return 2;
  }
  std::vector<std::unique_ptr<SshStandin>> standins;
  std::vector<std::unique_ptr<tavrix::test::UnansweredPort>> silent;
  std::vector<tavrix::Json> records;
  for (int i = 0; i < kServers; ++i) {
    const std::string ip = "127.0.1." + std::to_string(10 + i);
    int port;
    if ((i + 1) % kSilentEvery == 0) {
      silent.push_back(std::make_unique<tavrix::test::UnansweredPort>(ip));
      port = silent.back()->port();
    } else {
      SshStandin::Options o;
      o.bind_address = ip;
      standins.push_back(std::make_unique<SshStandin>(o));
      standins.back()->set_package_version("2.6.0-848");
      standins.back()->write_local_ini("[main]\ninn = 7707083893\n");
      port = standins.back()->port();
    }
    records.push_back(tavrix::Json{{"name", "shop " + std::to_string(i + 1)}, {"ip", ip}, {"port", port},
                                   {"login", "admin"}, {"password", "secret"}});
  }

  tavrix::test::TempDir data;
  tavrix::Registry registry(data / "servers.json", nullptr);
  for (const auto& r : records) registry.append(std::make_shared<tavrix::Server>(r));
  NoUi ui;
  tavrix::Config config;
  config.internet_test_host = "127.0.0.1";

  // One batch as the start-up probe runs it (the same pool and order as
  // "🔄 Проверить все"), with the setting at `parallel`, over `cache`.
  auto batch_seconds = [&](tavrix::StatusCache& cache, int parallel, int* online) {
    tavrix::RemoteOps ops(ui, registry, cache, data.path(), config, [] {});
    ops.set_parallel_probes([parallel] { return parallel; });
    const auto t0 = std::chrono::steady_clock::now();
    ops.check_all_lm_versions();
    tavrix::wait_for_workers(std::chrono::minutes(10));
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    *online = 0;
    for (const auto& r : records)
      if (cache.get(r["ip"]).value_or(tavrix::Json::object()).value("online", false)) ++*online;
    return s;
  };
  const int expected = kServers - kServers / kSilentEvery;
  std::printf("servers %d silent %d\n", kServers, kServers / kSilentEvery);
  std::vector<double> serial, parallel, cold;
  bool all_online = true;
  for (int run = 0; run < runs; ++run) {
    int online = 0;
    // The first batch of a session knows nothing of the servers yet.
    tavrix::StatusCache fresh;
    cold.push_back(batch_seconds(fresh, 8, &online));
    std::printf("run %d first_parallel_s %.3f online %d\n", run + 1, cold.back(), online);
    all_online = all_online && online == expected;
    tavrix::StatusCache cache;
    serial.push_back(batch_seconds(cache, 1, &online));
    std::printf("run %d serial_s %.3f online %d\n", run + 1, serial.back(), online);
    all_online = all_online && online == expected;
    // A batch after another one, as every press of the button after the
    // start-up probe: last time's silent servers start first.
    parallel.push_back(batch_seconds(cache, 8, &online));
    std::printf("run %d parallel_s %.3f online %d\n", run + 1, parallel.back(), online);
    all_online = all_online && online == expected;
    std::fflush(stdout);
  }
  std::printf("first_parallel_s %.3f\nserial_s %.3f\nparallel_s %.3f\n", median(cold), median(serial),
              median(parallel));
  std::fflush(stdout);
  return all_online ? 0 : 1;
}
