// What the RemoteOps tests share: a recording window host, recording message
// boxes, a stand-in server with its record in a registry, and a helper that
// lets the UI thread run until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "probe_status_util.h"
#include "gui/gui_host.h"
#include "remote/remote_ops.h"
#include "ssh_standin.h"
#include "test_util.h"

namespace tavrix::test {

// Message boxes that record what they would show and answer at once.
class RecordingPrompts final : public Prompts {
 public:
  struct Box {
    std::string kind;
    QWidget* parent;
    QString title;
    QString text;
  };
  void error(QWidget* p, const QString& t, const QString& x) override { boxes.push_back({"error", p, t, x}); }
  void warning(QWidget* p, const QString& t, const QString& x) override { boxes.push_back({"warning", p, t, x}); }
  void info(QWidget* p, const QString& t, const QString& x) override { boxes.push_back({"info", p, t, x}); }
  // Recorded as "error+action"; answered with `press_action`.
  bool errorWithAction(QWidget* p, const QString& t, const QString& x, const QString&) override {
    boxes.push_back({"error+action", p, t, x});
    return press_action;
  }
  bool press_action = false;
  bool askYesNo(QWidget* p, const QString& t, const QString& x) override {
    boxes.push_back({"ask", p, t, x});
    return false;
  }
  std::vector<Box> boxes;
};

// The main window's side as RemoteOps and the GUI's boxes see it; every
// call is recorded.
class RecordingUi final : public GuiHost {
 public:
  RecordingUi() : window(std::make_unique<QWidget>()) { install_ui_dispatcher(window.get()); }
  ~RecordingUi() override { install_ui_dispatcher(nullptr); }
  QWidget* main_window() override { return window.get(); }
  void set_status(const QString& text, bool repaint) override { statuses.push_back({text, repaint}); }
  void refresh_status_text() override { ++refreshes; }
  void refresh_server_row(const std::string& ip) override { row_refreshes.push_back(ip); }
  void probe_batches_running(bool running) override { batch_states.push_back(running); }
  Prompts& prompts() override { return prompts_rec; }
  std::optional<QString> selected_ip() override { return selected; }
  std::vector<ServerPtr> selected_servers() override { return chosen; }
  void close_main_window() override {
    if (QWidget* w = main_window()) w->hide();
  }

  std::unique_ptr<QWidget> window;
  std::vector<ServerPtr> chosen;  // the selected rows' records
  std::vector<std::pair<QString, bool>> statuses;
  int refreshes = 0;
  std::vector<std::string> row_refreshes;
  std::vector<bool> batch_states;
  RecordingPrompts prompts_rec;
  std::optional<QString> selected;
};

// Runs the UI thread's events until `done` holds or `ms` have passed.
inline bool pump_until(const std::function<bool()>& done, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(2);
  }
  QApplication::processEvents();
  return true;
}

// The IP's status without the server's health (its own tests look at
// that), or an empty one when there is none.
inline ProbeStatus entry_without_health(const StatusCache& cache, const std::string& ip) {
  ProbeStatus e = cache.get(ip).value_or(ProbeStatus{});
  e.health.reset();
  return e;
}

// The IP's status, or an empty one when there is none.
inline ProbeStatus entry_of(const StatusCache& cache, const std::string& ip) {
  return cache.get(ip).value_or(ProbeStatus{});
}

inline Json record_for(const SshStandin& s, const std::string& name = "srv") {
  return Json{{"name", name}, {"ip", s.host()}, {"port", s.port()}, {"login", s.user()},
              {"password", s.password()}, {"comment", ""}, {"last_check", ""}};
}

// Nothing listens on 127.0.0.2 (the stand-in binds 127.0.0.1 only), so a
// connection is refused at once.
inline constexpr const char* kDownIp = "127.0.0.2";
inline Json unreachable_record(const std::string& name = "down") {
  return Json{{"name", name}, {"ip", kDownIp}, {"port", unused_loopback_port()},
              {"login", "admin"}, {"password", "secret"}, {"comment", ""}, {"last_check", ""}};
}

// A stand-in, an empty registry in a scratch data directory and RemoteOps.
class RemoteOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    server = std::make_unique<SshStandin>();
    registry = std::make_unique<Registry>(data / "servers.json", nullptr);
    config.internet_test_host = "127.0.0.1";
    ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config,
                                      [this] { ++release_refreshes; });
  }

  ServerPtr add(Json fields) {
    auto s = std::make_shared<Server>(std::move(fields));
    registry->append(s);
    return s;
  }
  ServerPtr add_standin(const std::string& name = "srv") { return add(record_for(*server, name)); }

  TempDir data;
  RecordingUi ui;
  StatusCache cache;
  Config config;
  std::atomic<int> release_refreshes{0};
  std::unique_ptr<SshStandin> server;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<RemoteOps> ops;
};

}  // namespace tavrix::test
