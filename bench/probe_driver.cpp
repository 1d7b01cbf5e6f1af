// Helper of bench/probe and bench/fleet-real; the password comes from
// SSHPASS, as sshpass -e takes it, and <data-dir> is the program's data
// directory (its known_hosts file persists there between runs). The benches
// time the whole process, as they time the OpenSSH client.
//   probe_driver probe <host> <port> <user> <data-dir>
//     one check_server of the server, as the program's probe of one row
//     does. Exits 1 when the probe did not succeed.
//   probe_driver fleet <parallel> <user> <data-dir> <address-file>
//     one batch over a registry of the servers listed (one address a line,
//     port 22), as the start-up probe and "🔄 Проверить все" run it, with
//     "Одновременных проверок" at <parallel>. Prints "online <n>"; exits 1
//     unless every server was probed successfully.
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "core/ui.h"
#include "remote/remote_ops.h"

namespace {

// The probe asks nothing and shows no box: no window is needed.
class NoUi final : public tavrix::UiHost {
 public:
  void set_status(const QString&, bool) override {}
  void refresh_status_text() override {}
  std::optional<QString> selected_ip() override { return std::nullopt; }
  void close_main_window() override {}
};

bool probed(const tavrix::StatusCache& cache, const std::string& host) {
  const auto e = cache.get(host).value_or(tavrix::ProbeStatus{});
  return e.is_online() && e.inn == "7707083893";
}

int run(const std::string& mode, int argc, char** argv) {
  const char* pw = std::getenv("SSHPASS");
  if (!pw) {
    std::cerr << "SSHPASS is not set\n";
    return 2;
  }
  const bool one = mode == "probe";
  const std::string user = argv[one ? 4 : 3];
  const std::filesystem::path data = argv[5 - (one ? 0 : 1)];
  std::vector<std::string> hosts;
  int port = 22;
  if (one) {
    hosts.push_back(argv[2]);
    port = std::atoi(argv[3]);
  } else {
    std::ifstream in(argv[5]);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) hosts.push_back(line);
  }
  tavrix::Registry registry(data / "servers.json", nullptr);
  std::vector<std::shared_ptr<tavrix::Server>> servers;
  for (size_t i = 0; i < hosts.size(); ++i) {
    servers.push_back(std::make_shared<tavrix::Server>(
        tavrix::Json{{"name", "bench " + std::to_string(i + 1)}, {"ip", hosts[i]}, {"port", port},
                     {"login", user}, {"password", pw}}));
    registry.append(servers.back());
  }
  NoUi ui;
  tavrix::StatusCache cache;
  tavrix::Config config;
  config.internet_test_host = "127.0.0.1";
  tavrix::RemoteOps ops(ui, registry, cache, data, config, [] {});
  if (one) {
    ops.check_server(servers.front());
  } else {
    const int parallel = std::atoi(argv[2]);
    ops.set_parallel_probes([parallel] { return parallel; });
    ops.check_all_lm_versions();
    tavrix::wait_for_workers(std::chrono::minutes(10));
  }
  int online = 0;
  for (const auto& h : hosts) {
    if (probed(cache, h)) ++online;
    else std::cerr << "probe of " << h << " failed: " << tavrix::status_error(cache.get(h)) << "\n";
  }
  if (!one) std::printf("online %d\n", online);
  std::fflush(stdout);
  return online == static_cast<int>(hosts.size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "probe" || mode == "fleet") && argc == 6) return run(mode, argc, argv);
  std::cerr << "usage: probe_driver probe <host> <port> <user> <data-dir>\n"
               "       probe_driver fleet <parallel> <user> <data-dir> <address-file>\n";
  return 2;
}
