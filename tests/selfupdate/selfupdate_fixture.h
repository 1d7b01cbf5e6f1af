// A window stand-in that records what the self-update shows (status texts
// and boxes, answering questions as told), the settings in a temporary data
// folder, and an HTTPS stand-in for the update server. The operations run
// their real workers and hand-overs; only the window is replaced.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWidget>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

#include "core/config.h"
#include "core/credentials.h"
#include "core/settings.h"
#include "gui/gui_host.h"
#include "gui/self_update_prompts.h"
#include "https_standin.h"
#include "platform/secret_store.h"
#include "selfupdate/self_update.h"
#include "test_util.h"

namespace tavrix::test {

struct Box {
  std::string kind;  // "error", "warning", "info", "ask"
  QString title, text;
  QWidget* parent = nullptr;
};

class RecordingHost : public GuiHost, public Prompts {
 public:
  QWidget* main_window() override { return &window; }
  void set_status(const QString& text, bool) override { statuses << text; }
  void refresh_status_text() override {}
  Prompts& prompts() override { return *this; }
  std::optional<QString> selected_ip() override { return std::nullopt; }
  void close_main_window() override {
    if (QWidget* w = main_window()) w->hide();
  }

  void error(QWidget* p, const QString& t, const QString& x) override { boxes.push_back({"error", t, x, p}); }
  void warning(QWidget* p, const QString& t, const QString& x) override { boxes.push_back({"warning", t, x, p}); }
  void info(QWidget* p, const QString& t, const QString& x) override { boxes.push_back({"info", t, x, p}); }
  bool askYesNo(QWidget* p, const QString& t, const QString& x) override {
    boxes.push_back({"ask", t, x, p});
    return answer_yes;
  }

  QWidget window;
  QStringList statuses;
  std::vector<Box> boxes;
  bool answer_yes = false;
};

// The mark the started program leaves beside itself.
inline std::filesystem::path started(const std::filesystem::path& program) {
  std::filesystem::path p = program;
  p += ".started";
  return p;
}

// Pumps the UI thread until `done` holds or `ms` pass.
inline bool wait_until(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QTest::qWait(5);
  }
  return true;
}

class SelfUpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    install_ui_dispatcher(&host_.window);
    host_.window.show();
    credentials_ = std::make_unique<Credentials>(make_memory_secret_store());
    settings_ = std::make_unique<Settings>(dir_.path() / "settings.json", credentials_.get());
    std::filesystem::create_directories(exe_.parent_path());
    spit(exe_, old_program());
    config_.ca_bundle = site_.ca_bundle();
    config_.self_exe_path = utf8_of(exe_);
    config_.exit_process = [this](int status) { exits_.push_back(status); };
  }
  void TearDown() override {
    wait_for_workers(std::chrono::seconds(30));
    QApplication::processEvents();
    install_ui_dispatcher(nullptr);
  }

  SelfUpdatePrompts updater() { return SelfUpdatePrompts(host_, SelfUpdate(host_, *settings_, config_)); }

  // Runs the request-driven check for `url` and waits for its outcome.
  void check(const std::string& url) {
    updater().checkAppUpdate(QString::fromStdString(url));
    ASSERT_TRUE(wait_until([&] { return host_.statuses.size() >= 2; })) << url;
    wait_for_workers(std::chrono::seconds(10));
    QTest::qWait(20);
  }

  TempDir dir_;
  // Spaces, quotes and the shell's or the command processor's specials:
  // every path in the updater must be quoted.
#ifdef _WIN32
  std::filesystem::path exe_ = dir_.path() / std::filesystem::path(u8"my progs 'x' & (q) ^ Иван") / program_file_name();
#else
  std::filesystem::path exe_ = dir_.path() / "my progs 'x' $HOME \"q\"" / program_file_name();
#endif
  HttpsStandin site_;
  RecordingHost host_;
  std::unique_ptr<Credentials> credentials_;
  std::unique_ptr<Settings> settings_;
  Config config_;
  std::vector<int> exits_;
};

}  // namespace tavrix::test
