// Helper of bench/probe.
//   probe_driver serve
//     starts an SSH stand-in, prints "port <n>", "user <name>" and
//     "password <pw>" lines, and keeps it running until standard input ends.
//   probe_driver probe <host> <port> <user> <data-dir>
//     one check_server of the server, as the program's probe of one row
//     does, with <data-dir> as the program's data directory (its known_hosts
//     file persists there between runs); the password comes from SSHPASS, as
//     sshpass -e takes it. Exits 1 when the probe did not succeed. The bench
//     times the whole process, as it times the OpenSSH client.
#include <QString>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/registry.h"
#include "core/status_cache.h"
#include "core/ui.h"
#include "gui/message_boxes.h"
#include "remote/remote_ops.h"
#include "ssh_standin.h"
#include "test_util.h"

namespace {

class NoUi final : public tavrix::UiHost {
 public:
  QWidget* main_window() override { return nullptr; }
  void set_status(const QString&, bool) override {}
  void refresh_status_text() override {}
  tavrix::Prompts& prompts() override { return tavrix::qt_prompts(); }
  std::optional<QString> selected_ip() override { return std::nullopt; }
  void close_main_window() override {}
};

int serve() {
  if (auto why = tavrix::test::SshStandin::unavailable_reason(); !why.empty()) {
    std::cerr << "stand-in unavailable: " << why << "\n";
    return 2;
  }
  tavrix::test::SshStandin server;
  server.set_package_version("2.6.0-848");
  server.write_local_ini("[main]\ninn = 7707083893\n");
  std::cout << "port " << server.port() << "\nuser " << server.user() << "\npassword "
            << server.password() << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  return 0;
}

int probe(const std::string& host, int port, const std::string& user, const std::filesystem::path& data) {
  const char* pw = std::getenv("SSHPASS");
  if (!pw) {
    std::cerr << "SSHPASS is not set\n";
    return 2;
  }
  tavrix::Registry registry(data / "servers.json", nullptr);
  auto s = std::make_shared<tavrix::Server>(tavrix::Json{
      {"name", "bench"}, {"ip", host}, {"port", port}, {"login", user}, {"password", pw}});
  registry.append(s);
  NoUi ui;
  tavrix::StatusCache cache;
  tavrix::Config config;
  config.internet_test_host = "127.0.0.1";
  tavrix::RemoteOps ops(ui, registry, cache, data, config, [] {});
  ops.check_server(s);
  const auto e = cache.get(host).value_or(tavrix::Json::object());
  const bool ok = e.value("online", false) == true && e.value("inn", "") == "7707083893";
  if (!ok) std::cerr << "probe failed: " << e.dump() << "\n";
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "serve") return serve();
  if (mode == "probe" && argc == 6) return probe(argv[2], std::atoi(argv[3]), argv[4], argv[5]);
  std::cerr << "usage: probe_driver serve | probe <host> <port> <user> <data-dir>\n";
  return 2;
}
