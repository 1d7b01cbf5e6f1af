// What the installation tests share: the SSH stand-in as the server, the
// HTTPS stand-in as the operator's site (its page can change from one read
// to the next), the stand-in's "internet" for wget, and the real run with
// its real log window on the offscreen platform.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/credentials.h"
#include "core/registry.h"
#include "core/settings.h"
#include "core/status_cache.h"
#include "gui/gui_host.h"
#include "https_standin.h"
#include "gui/install_log_window.h"
#include "package_lifecycle/install_ops.h"
#include "package_lifecycle/release_discovery.h"
#include "pump.h"
#include "remote/remote_ops.h"
#include "ssh_standin.h"
#include "test_util.h"
#include "window_fakes.h"

namespace tavrix::test {

// The installation's waits: a run on the stand-in can take a while on a busy
// machine.
inline constexpr int kInstallWaitMs = 60000;

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline void append_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::app) << bytes;
}

// A package file as the stand-in's apt-get reads it: the archive signature,
// then the version it installs.
inline std::string fake_deb(const std::string& version) {
  return "!<arch>\ndebian-binary   1700000000  0     0     100644  4         `\n2.0\n"
         "Version: " + version + "\n";
}

class InstallTest : public ::testing::Test {
 protected:
  // Tests that need no server skip nothing.
  virtual bool needs_server() const { return true; }

  void SetUp() override {
    if (needs_server()) {
      if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
      server = std::make_unique<SshStandin>(server_options());
    }
    config.lm_site = site.base_url();
    config.ca_bundle = site.ca_bundle();
    config.internet_test_host = "127.0.0.1";
    config.installer_deadline_s = 60;
    config.dpkg_lock_wait_s = 2;
    config.dpkg_release_wait_s = 3;
    make_ops();
  }

  virtual SshStandin::Options server_options() const { return {}; }

  void make_ops() {
    settings = std::make_unique<Settings>(data / "settings.json", &creds);
    registry = std::make_unique<Registry>(data / "servers.json", nullptr);
    release = std::make_unique<ReleaseDiscovery>(*settings, release_cache, config);
    remote = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config, nullptr);
    ops = std::make_unique<InstallOps>(
        ui, *settings, *release, cache, [this](const ServerPtr& s) { remote->check_server(s); },
        remote->known_hosts_file(), config);
  }

  void TearDown() override {
    // No worker may outlive the state it works on.
    wait_for_workers(std::chrono::seconds(120));
    QApplication::processEvents();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<InstallLogWindow*>(w)) delete w;
  }

  // The operator's page: the i-th read shows the i-th list of links (site
  // paths), the last one from then on.
  void set_pages(std::vector<std::vector<std::string>> p) { operator_pages.set(std::move(p)); }
  size_t page_reads() const { return site.hits("/local-module/"); }

  static std::string path_for(const std::string& version, const std::string& arch = "amd64") {
    return "/upload/ubuntu22_regime_" + version + "_" + arch + ".deb";
  }
  std::string url_for(const std::string& version, const std::string& arch = "amd64") const {
    return site.url(path_for(version, arch));
  }

  // The release `version` as the operator offers it: its package linked
  // from the page, and there for the server to download.
  void offer_release(const std::string& version) {
    set_pages({{path_for(version)}});
    publish(url_for(version), fake_deb(version));
  }
  // What the server gets when it downloads `url`.
  void publish(const std::string& url, const std::string& bytes) {
    const auto file = server->ctl_dir() / "web" / ("file" + std::to_string(published_++));
    write_file(file, bytes);
    append_file(server->ctl_dir() / "web" / "index", url + "\t" + SshStandin::host_path(file) + "\n");
  }
  void ctl(const std::string& name, const std::string& content) {
    write_file(server->ctl_dir() / name, content);
  }
  // PROMPT -> ANSWER lines that the stand-in's apt-get read, in order.
  std::vector<std::pair<std::string, std::string>> apt_answers() const {
    std::vector<std::pair<std::string, std::string>> out;
    std::ifstream in(server->ctl_dir() / "apt" / "answers");
    for (std::string line; std::getline(in, line);) {
      const auto tab = line.find('\t');
      out.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
    }
    return out;
  }

  ServerPtr add_record(Json fields) {
    auto s = std::make_shared<Server>(std::move(fields));
    registry->append(s);
    return s;
  }
  Json standin_record(const std::string& lm_admin = "lmadmin",
                      const std::string& lm_admin_password = "lmsecret") const {
    return Json{{"name", "srv"}, {"ip", server->host()}, {"port", server->port()},
                {"login", server->user()}, {"password", server->password()}, {"comment", ""},
                {"last_check", ""}, {"lm_admin", lm_admin},
                {"lm_admin_password", lm_admin_password}};
  }

  InstallLogWindow* start(std::vector<ServerPtr> servers) {
    window = openInstallation(*ops, std::move(servers), &ui.prompts(), &ui);
    return window;
  }
  // Until the run refreshed the table (its last step) or showed a box.
  bool wait_done(int ms = 90000) {
    return pump_until([this] { return ui.refreshes > 0 || !ui.prompts_rec.boxes.empty(); }, ms);
  }
  bool wait_log(const std::string& text, int ms = kInstallWaitMs) {
    return pump_until([&] { return window && log().find(text) != std::string::npos; }, ms);
  }
  std::string log() const {
    return window ? window->logArea()->toPlainText().toStdString() : std::string();
  }
  std::string where() const { return server->host() + ":" + std::to_string(server->port()); }
  // The n-th private folder the run made on the server (mktemp's output in the log).
  std::string folder(size_t n = 0) const {
    const std::string l = log();
    const std::string cmd = "$ mktemp -d /tmp/tavrix-regime.XXXXXXXXXX\n";
    size_t at = 0;
    for (size_t i = 0; i <= n; ++i) {
      at = l.find(cmd, at);
      if (at == std::string::npos) return "<no folder>";
      at += cmd.size();
    }
    return l.substr(at, l.find('\n', at) - at);
  }
  // Private folders left in the server's /tmp.
  size_t folders_left() const {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(server->tmp_dir()))
      if (e.path().filename().string().rfind("tavrix-regime.", 0) == 0) ++n;
    return n;
  }

  TempDir data;
  Credentials creds{make_memory_secret_store()};
  RecordingUi ui;
  StatusCache cache;
  ReleaseCache release_cache;
  Config config;
  HttpsStandin site;
  OperatorPages operator_pages{site};
  int published_ = 0;
  std::unique_ptr<SshStandin> server;
  std::unique_ptr<Settings> settings;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<ReleaseDiscovery> release;
  std::unique_ptr<RemoteOps> remote;
  std::unique_ptr<InstallOps> ops;
  QPointer<InstallLogWindow> window;
};

// Lines of `log` that must appear in this order (each found after the previous).
inline ::testing::AssertionResult in_order(const std::string& log,
                                           const std::vector<std::string>& parts) {
  size_t at = 0;
  for (const auto& p : parts) {
    const size_t f = log.find(p, at);
    if (f == std::string::npos)
      return ::testing::AssertionFailure() << "missing (in order): «" << p << "»\n--- log ---\n" << log;
    at = f + p.size();
  }
  return ::testing::AssertionSuccess();
}

}  // namespace tavrix::test
