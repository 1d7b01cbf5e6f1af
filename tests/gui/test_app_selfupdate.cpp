// The self-update in the real window: the settings tab's button and the
// start-up check, with real message boxes, a real HTTPS update server and
// the real updater script on a copy of a program in a temporary folder.

#include <filesystem>

#include "gui_fixture.h"
#include "test_util.h"
#include "https_standin.h"
#include "selfupdate/replacement.h"

using namespace tavrix;
using namespace tavrix::test;
namespace fs = std::filesystem;

namespace {

class SelfUpdateWindow : public ::testing::Test {
 protected:
  // An App whose settings file holds `settings_json`.
  void start(const std::string& settings_json) {
    spit(dir_.path() / "settings.json", settings_json);
    fs::create_directories(exe_.parent_path());
    spit(exe_, old_program());
    Config cfg;
    cfg.lm_site = "https://127.0.0.1:9";
    cfg.ca_bundle = site_.ca_bundle();
    cfg.probe_all_delay_ms = 3600 * 1000;
    cfg.update_check_delay_ms = 50;
    cfg.self_exe_path = utf8_of(exe_);
    cfg.exit_process = [this](int status) { exits_.push_back(status); };
    root_ = new MainWindow;
    app_ = new App(*root_, dir_.path(), make_memory_secret_store(), cfg);
    root_->show();
  }
  void TearDown() override {
    // Like the other window tests: the App stays alive, hidden, for workers
    // that may still hold it.
    if (root_) root_->hide();
    QApplication::processEvents();
  }

  TempDir dir_;
  fs::path exe_ = dir_.path() / "bin dir" / program_file_name();
  HttpsStandin site_;
  MainWindow* root_ = nullptr;
  App* app_ = nullptr;
  std::vector<int> exits_;
};

TEST_F(SelfUpdateWindow, ButtonWithTheDefaultAddressExplainsWhatToSetUp) {
  start(R"({"check_lm_versions": false, "auto_update_enabled": false})");
  field<QLineEdit>(settings_tab_of(*app_), "updateUrlEdit")->setText(QString("  ") + kDefaultUpdateUrl + "  ");
  SeenBox box;
  QString status_while_checking;
  {
    ModalWatcher w(answer_box(box));
    QTest::mouseClick(button_by_text(settings_tab_of(*app_), "🔍 Проверить обновление программы"), Qt::LeftButton);
    status_while_checking = window_of(*app_).statusBarLabel()->text();
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
  }
  EXPECT_EQ(status_while_checking, "Проверка обновления программы...");
  EXPECT_EQ(box.title, "Обновление программы");
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_TRUE(box.text.startsWith("Сервер обновлений не настроен.\n\n")) << box.text.toStdString();
  EXPECT_EQ(window_of(*app_).statusBarLabel()->text(), "Готов");
  EXPECT_EQ(app_->settings->get_text("update_url"), kDefaultUpdateUrl);
}

TEST_F(SelfUpdateWindow, StartUpOfferAcceptedReplacesTheProgram) {
  // The new program marks that it ran; a comment pads it to the smallest
  // size allowed, and it ends before reading that far.
  const std::string program = marking_program(1048576);
  site_.serve("/dl/tavrix", program, "application/octet-stream");
  const Json manifest = {{"version", "1.12"},
                         {"download_url", site_.url("/dl/tavrix")},
                         {"sha256", sha256_hex(program)},
                         {"notes", "Исправления"}};
  site_.serve("/update/version.json", manifest.dump(), "application/json");
  start(Json{{"check_lm_versions", false}, {"auto_update_enabled", true},
             {"update_url", site_.url("/update/version.json")}}
            .dump());

  SeenBox box;
  {
    ModalWatcher w(answer_box(box, QMessageBox::Yes));
    ASSERT_TRUE(pump_until([&] { return box.seen; }));
  }
  EXPECT_EQ(box.title, "Обновление программы");
  EXPECT_EQ(box.icon, QMessageBox::Question);
  EXPECT_EQ(box.parent, root_);
  EXPECT_EQ(box.text,
            "Доступна новая версия программы: 1.12\nТекущая версия: 1.11\n\nИсправления\n\n"
            "Скачать и установить обновление сейчас?");

  ASSERT_TRUE(pump_until([&] { return !exits_.empty(); }));
  EXPECT_EQ(exits_, std::vector<int>({0}));
  EXPECT_FALSE(root_->isVisible());
  fs::path started = exe_;
  started += ".started";
  ASSERT_TRUE(pump_until([&] { return fs::exists(started); }));
  EXPECT_EQ(slurp(exe_), program);
  ASSERT_TRUE(pump_until([&] { return !fs::exists(updater_script_path(exe_)); }));
  EXPECT_FALSE(fs::exists(update_download_path(exe_)));
}

}  // namespace
