// Export and import of the server list from the settings tab, with the file
// choosers answered through the window's seam.
#include "gui/file_dialogs.h"
#include "gui_fixture.h"

namespace tavrix::test {
namespace {

// Answers the file choosers as a user would have.
class ScriptedFiles final : public FileDialogs {
 public:
  QString save_file(QWidget*, const QString&, const QString&, const QString& filters, QString* chosen) override {
    offered_filters = filters;
    if (chosen && !filter.isEmpty()) *chosen = filter;
    return save;
  }
  QString open_file(QWidget*, const QString&, const QString&) override { return open; }

  QString save, filter, open, offered_filters;
};

class FleetTransferGui : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    window_of(app()).setFileDialogs(&files_);
    add_record("Склад, \"Север\"", "10.1.0.1", 2222, "оператор");
    add_record("Магазин 1", "10.1.0.2");
    window_of(app()).refresh_status_text();
  }
  void TearDown() override {
    window_of(app()).setFileDialogs(&qt_file_dialogs());
    AppFixture::TearDown();
  }
  SeenBox click(const QString& button) {
    SeenBox box;
    ModalWatcher w(answer_box(box));
    button_by_text(settings_tab_of(app()), button)->click();
    return box;
  }
  QString path(const char* name) { return to_q((dir_.path() / name).string()); }

  ScriptedFiles files_;
};

TEST_F(FleetTransferGui, ExportWritesTheChosenFormatWithoutPasswords) {
  const struct {
    const char* file;
    const char* filter;
    const char* written;
    const char* holds;
  } cases[] = {
      {"list.json", "", "list.json", "\"name\": \"Склад, \\\"Север\\\"\""},
      {"table", "CSV для таблиц (*.csv)", "table.csv", "\"Склад, \"\"Север\"\"\",10.1.0.1,2222,оператор"},
      {"hosts.INI", "", "hosts.INI", "ansible_host=10.1.0.1 ansible_port=2222 ansible_user='оператор'"},
  };
  for (const auto& c : cases) {
    files_.save = path(c.file);
    files_.filter = QString::fromUtf8(c.filter);
    const SeenBox box = click(QStringLiteral("📤 Экспорт…"));
    EXPECT_EQ(box.title, QStringLiteral("Экспорт списка серверов")) << c.file;
    EXPECT_EQ(box.text, QStringLiteral("Сохранено серверов: 2\n") + path(c.written));
    const std::string text = slurp(dir_.path() / c.written);
    EXPECT_NE(text.find(c.holds), std::string::npos) << text;
    EXPECT_EQ(text.find("\"pw\""), std::string::npos) << "no password: " << text;
    EXPECT_EQ(text.find(",pw"), std::string::npos) << "no password: " << text;
  }
  EXPECT_TRUE(files_.offered_filters.contains(QStringLiteral("INI-инвентарь")));
  // A cancelled chooser writes nothing and says nothing.
  files_.save.clear();
  EXPECT_FALSE(click(QStringLiteral("📤 Экспорт…")).seen);
}

TEST_F(FleetTransferGui, ImportAddsNewIpsAndSaysHowManyWereSkipped) {
  spit(dir_.path() / "in.csv",
       "name;ip;port;login;password\r\n"
       "\"Касса; \"\"Юг\"\"\";10.1.0.3;22;admin;секрет\r\n"
       "Дубль;10.1.0.1;22;admin;\r\n"
       "Без адреса;;22;admin;\r\n"
       "Офис;10.1.0.4;;root;\r\n");
  files_.open = path("in.csv");
  const SeenBox box = click(QStringLiteral("📥 Импорт…"));
  EXPECT_EQ(box.title, QStringLiteral("Импорт списка серверов"));
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("Добавлено серверов: 2\nПропущено: 2"))) << box.text.toStdString();
  EXPECT_TRUE(box.text.endsWith(QStringLiteral("\n\nСервер с IP 10.1.0.1 уже добавлен"))) << box.text.toStdString();
  EXPECT_EQ(row_count(app()), 4);
  const ServerPtr added = app().servers->find_by_ip("10.1.0.3");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->text("name"), "Касса; \"Юг\"");
  EXPECT_EQ(added->text("password"), "") << "secrets are never read from a file";
  EXPECT_EQ(app().servers->find_by_ip("10.1.0.4")->port(), 22);
  const Json saved = Json::parse(slurp(dir_.path() / "servers.json"));
  EXPECT_EQ(saved.size(), 4u);

  // The same file again adds nothing.
  EXPECT_TRUE(click(QStringLiteral("📥 Импорт…")).text.startsWith(QStringLiteral("Добавлено серверов: 0\nПропущено: 4")));

  // Files that are not a server list are refused with the reason.
  spit(dir_.path() / "bad.json", "{\"name\": ");
  spit(dir_.path() / "list.txt", "10.1.0.9");
  for (const char* name : {"bad.json", "list.txt", "missing.csv"}) {
    files_.open = path(name);
    const SeenBox refused = click(QStringLiteral("📥 Импорт…"));
    EXPECT_EQ(refused.icon, QMessageBox::Critical) << name;
    EXPECT_TRUE(refused.text.contains(path(name))) << refused.text.toStdString();
  }
  EXPECT_EQ(app().servers->list().size(), 4u);
}

}  // namespace
}  // namespace tavrix::test
