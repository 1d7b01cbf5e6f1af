// The recording window (window_fakes.h) for what the self-update shows,
// the settings in a temporary data folder, and an HTTPS stand-in for the
// update server.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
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
#include "pump.h"
#include "selfupdate/self_update.h"
#include "test_util.h"
#include "window_fakes.h"

namespace tavrix::test {

// The mark the started program leaves beside itself.
inline std::filesystem::path started(const std::filesystem::path& program) {
  std::filesystem::path p = program;
  p += ".started";
  return p;
}

class SelfUpdateFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.window->show();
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
    ASSERT_TRUE(pump_until([&] { return host_.statuses.size() >= 2; })) << url;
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
  RecordingUi host_;
  std::unique_ptr<Credentials> credentials_;
  std::unique_ptr<Settings> settings_;
  Config config_;
  std::vector<int> exits_;
};

}  // namespace tavrix::test
