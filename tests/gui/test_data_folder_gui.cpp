// The window on a data folder as found at start: one that cannot be written
// still shows its list and tells each failed save; files that could not be
// read are told in the window.
#include <QLineEdit>
#include <map>
#include <memory>

#include "core/registry.h"
#include "core/settings.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;
namespace fs = std::filesystem;

namespace {

Json record(const std::string& name, const std::string& ip) {
  Json r = Json::object();
  r["name"] = name;
  r["ip"] = ip;
  r["login"] = "u";
  return r;
}

class ReadOnlyDataFolderGui : public AppFixture {
 protected:
  void before_app() override {
    // The files as the program writes them, so that the start has nothing
    // to write; then the folder refuses every write.
    Settings(dir_.path() / "settings.json", nullptr);
    Registry reg(dir_.path() / "servers.json", nullptr);
    reg.append(std::make_shared<Server>(record("первый", "127.0.0.71")));
    reg.append(std::make_shared<Server>(record("второй", "127.0.0.72")));
    reg.save();
    Registry(dir_.path() / "servers.json", nullptr).load();  // completes the records as a start does
    servers_bytes_ = slurp(dir_.path() / "servers.json");
    read_only_ = std::make_unique<ReadOnlyDir>(dir_.path());
    boxes_ = std::make_unique<BoxAnswerer>(QMessageBox::Ok);
  }
  void TearDown() override {
    AppFixture::TearDown();
    read_only_.reset();
  }
  std::string servers_bytes_;
  std::unique_ptr<ReadOnlyDir> read_only_;
  std::unique_ptr<BoxAnswerer> boxes_;
};

TEST_F(ReadOnlyDataFolderGui, ShowsTheListReadAndTellsTheFailedSave) {
  if (!read_only_->ok()) GTEST_SKIP() << "cannot make a folder refuse writes: " << read_only_->why();
  ASSERT_EQ(row_count(app()), 2);
  EXPECT_TRUE(boxes_->boxes.empty()) << "a start that writes nothing fails nothing";

  field<QLineEdit>(servers_tab_of(app()), "nameEdit")->setText("третий");
  field<QLineEdit>(servers_tab_of(app()), "ipEdit")->setText("127.0.0.73");
  field<QLineEdit>(servers_tab_of(app()), "loginEdit")->setText("u");
  field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->setText("p");
  QTest::mouseClick(button_by_text(root_, "➕ Добавить"), Qt::LeftButton);
  ASSERT_TRUE(boxes_->wait_for(1));
  const std::string text = boxes_->boxes[0].text.toStdString();
  EXPECT_EQ(boxes_->boxes[0].title, "Внимание");
  const std::string head =
      "Не удалось сохранить список серверов (" + (dir_.path() / "servers.json").string() + "): нет прав на запись (";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_NE(text.find("Изменения будут потеряны при выходе из программы."), std::string::npos);

  EXPECT_EQ(row_count(app()), 3) << "the change stays for the run";
  EXPECT_EQ(slurp(dir_.path() / "servers.json"), servers_bytes_);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"servers.json", "settings.json"}));
}

class UnreadableFilesGui : public AppFixture {
 protected:
  void before_app() override {
    spit(dir_.path() / "settings.json", "{\"check_lm_versions\": false,\n\"auto_update_enabled\": false,}");
    spit(dir_.path() / "servers.json", "{\"ip\": \"127.0.0.81\"}");
    boxes_ = std::make_unique<BoxAnswerer>(QMessageBox::Ok);
  }
  std::unique_ptr<BoxAnswerer> boxes_;
};

// A file that could not be read is told in the window, with where its
// content was kept; not only on the console.
TEST_F(UnreadableFilesGui, AreToldInTheWindowWithTheirCopies) {
  ASSERT_TRUE(boxes_->wait_for(2));
  const fs::path settings = dir_.path() / "settings.json";
  const fs::path servers = dir_.path() / "servers.json";
  ASSERT_TRUE(app().settings->load_problem());
  ASSERT_TRUE(app().servers->load_problem());
  const std::string settings_copy = app().settings->load_problem()->kept;
  const std::string servers_copy = app().servers->load_problem()->kept;
  // Posted in this order; the second opens over the first.
  std::map<std::string, SeenBox> by_text;
  for (const auto& b : boxes_->boxes) by_text[b.text.toStdString()] = b;
  const std::string settings_text =
      "Файл настроек " + settings.string() +
      " не удалось прочитать: ошибка в записи JSON в строке 2, позиции 30.\n"
      "Действуют настройки по умолчанию; прежний файл сохранён как " + settings_copy + ".";
  const std::string servers_text = "Список серверов " + servers.string() +
                                   " не удалось прочитать: в нём не список JSON.\n"
                                   "Список серверов в окне пуст; прежний файл сохранён как " + servers_copy + ".";
  ASSERT_EQ(by_text.count(settings_text), 1u) << boxes_->boxes[0].text.toStdString();
  ASSERT_EQ(by_text.count(servers_text), 1u) << boxes_->boxes[1].text.toStdString();
  for (const auto& [text, b] : by_text) {
    EXPECT_EQ(b.title, "Внимание");
    EXPECT_EQ(b.icon, QMessageBox::Warning);
  }
  EXPECT_EQ(slurp(settings_copy), "{\"check_lm_versions\": false,\n\"auto_update_enabled\": false,}");
  EXPECT_EQ(slurp(servers_copy), "{\"ip\": \"127.0.0.81\"}");
}

}  // namespace
