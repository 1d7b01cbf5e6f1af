// A save that cannot write its file is told to the user, once per failure
// streak of that file, and the settings button never says "saved" then.
#include <QLineEdit>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "core/save_failures.h"
#include "platform/files.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;
namespace fs = std::filesystem;

namespace {

class SaveFailureGui : public AppFixture {
 protected:
  void add(const QString& ip) {
    field<QLineEdit>(servers_tab_of(app()), "ipEdit")->setText(ip);
    field<QLineEdit>(servers_tab_of(app()), "loginEdit")->setText("u");
    field<QLineEdit>(servers_tab_of(app()), "passwordEdit")->setText("p");
    QTest::mouseClick(button_by_text(root_, "➕ Добавить"), Qt::LeftButton);
  }
  // Boxes shown after `act`, each closed with OK: it waits (at most 30 s)
  // until `expected` boxes were seen, then `ms` more for any box too many.
  std::vector<SeenBox> boxes_within(int ms, const std::function<void()>& act, size_t expected = 0) {
    BoxAnswerer boxes(QMessageBox::Ok);
    act();
    boxes.wait_for(expected, 30000);
    QTest::qWait(ms);
    return boxes.boxes;
  }
  // Where a file was, a folder: rename() onto it fails with EISDIR.
  static void block(const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  }
};

TEST_F(SaveFailureGui, UnwritableFilesAreToldOncePerStreak) {
  const fs::path servers = dir_.path() / "servers.json";
  const fs::path settings = dir_.path() / "settings.json";
  const std::string tail = "): на месте файла находится папка (" + std::string(std::strerror(EISDIR)) +
                           ").\nИзменения будут потеряны при выходе из программы.";
  block(servers);

  auto seen = boxes_within(400, [&] { add("127.0.0.61"); }, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Внимание");
  EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(seen[0].text.toStdString(), "Не удалось сохранить список серверов (" + servers.string() + tail);
  EXPECT_EQ(seen[0].parent, root_);
  EXPECT_EQ(app().servers->list().size(), 1u) << "the record stays for the run";

  EXPECT_TRUE(boxes_within(300, [&] { add("127.0.0.62"); }).empty()) << "told once per streak";

  // A save that works ends the streak; the next failure is told again.
  fs::remove(servers);
  EXPECT_TRUE(boxes_within(300, [&] { add("127.0.0.63"); }).empty());
  EXPECT_EQ(Json::parse(slurp(servers)).size(), 3u);
  block(servers);
  EXPECT_EQ(boxes_within(400, [&] { add("127.0.0.64"); }, 1).size(), 1u);

  // The settings button answers with the failure instead of "saved", and
  // that answer is the only box. (The adds' checks end first: their own
  // status texts come late, the last add's last.)
  ASSERT_TRUE(QTest::qWaitFor([&] { return status() == "Проверка 127.0.0.64 завершена"; }, 30000))
      << status().toStdString();
  block(settings);
  seen = boxes_within(400, [&] { settings_tab_of(app())->save(); }, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].title, "Настройки");
  EXPECT_EQ(seen[0].icon, QMessageBox::Warning);
  EXPECT_EQ(seen[0].text.toStdString(), "Не удалось сохранить настройки (" + settings.string() + tail);
  EXPECT_EQ(status(), "Настройки не сохранены");

  fs::remove(settings);
  seen = boxes_within(300, [&] { settings_tab_of(app())->save(); });
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Настройки сохранены.");
}

// The system's reasons read as Russian sentences with its own words kept;
// anything else stays as the system said it.
TEST(SaveFailureText, ReasonsAsSentences) {
  const std::pair<int, std::string> cases[] = {
      {EACCES, "нет прав на запись"},          {EROFS, "диск доступен только для чтения"},
      {ENOSPC, "на диске нет места"},
#ifdef EDQUOT
      {EDQUOT, "исчерпана дисковая квота"},
#endif
      {EISDIR, "на месте файла находится папка"}, {ENOENT, "папка не найдена"},
  };
  for (const auto& [code, sentence] : cases) {
    const std::string reason = std::strerror(code);
    EXPECT_EQ(file_error_sentence(reason), sentence + " (" + reason + ")");
  }
#ifdef _WIN32
  // Saves on Windows fail with the system's own texts.
  const std::pair<unsigned long, std::string> windows_cases[] = {
      {5, "нет прав на запись"}, {32, "файл занят другой программой"}, {112, "на диске нет места"},
      {3, "папка не найдена"},
  };
  for (const auto& [code, sentence] : windows_cases) {
    const std::string reason = windows_error_text(code);
    EXPECT_EQ(file_error_sentence(reason), sentence + " (" + reason + ")") << code;
  }
#endif
  EXPECT_EQ(file_error_sentence("something odd"), "something odd");
  EXPECT_EQ(save_failure_text({"настройки", "/x/settings.json", "something odd"}),
            "Не удалось сохранить настройки (/x/settings.json): something odd.\n"
            "Изменения будут потеряны при выходе из программы.");
}

}  // namespace
