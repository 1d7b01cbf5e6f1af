// Export and import of the server list from the settings tab, with the file
// choosers answered through the window's seam.
#include "gui/file_dialogs.h"
#include "gui_fixture.h"

namespace tavrix::test {
namespace {

// Answers the file choosers as a user would have.
class ScriptedFiles final : public FileDialogs {
 public:
  // Hands back the prepared path at once. The chosen filter is written only when a test has set
  // one, so an empty `filter` leaves the caller's value alone. The offered filters are kept for
  // the test to inspect.
  QString saveFile(QWidget*, const QString&, const QString&, const QString& filters, QString* chosen) override {
    offered_filters = filters;
    if (chosen && !filter.isEmpty()) *chosen = filter;
    return save;
  }
  QString openFile(QWidget*, const QString&, const QString&) override { return open; }

  // An empty `save` stands for a chooser the user cancelled.
  QString save, filter, open, offered_filters;
};

// Sets up an application with two servers and replaces its file choosers by files_, so a test
// decides by path what is exported or imported. click() and import() return the message box that
// the action ended with. Both wait for it in different ways: an export shows its box during the
// click, an import only after its worker is done.
class FleetTransferGui : public AppFixture {
 protected:
  void SetUp() override {
    AppFixture::SetUp();
    window_of(app()).setFileDialogs(&files_);
    // The comma and the quotes in the name make every export format escape it, and the port
    // differs from the usual 22 so that it can be recognised in the output.
    add_record("Склад, \"Север\"", "10.1.0.1", 2222, "оператор");
    add_record("Магазин 1", "10.1.0.2");
    window_of(app()).refresh_status_text();
  }
  void TearDown() override {
    // The window holds a pointer to files_, so the real choosers are put back while the window
    // still exists.
    window_of(app()).setFileDialogs(&qtFileDialogs());
    AppFixture::TearDown();
  }
  // Clicks and returns the message box it leads to (an import shows its box
  // when its worker is done), or an unseen one when none came in time.
  SeenBox click(const QString& button, int wait_ms = 0) {
    SeenBox box;
    // Declared after the box it writes to, so it is destroyed first. With no waiting time, the box
    // has to come during the click itself.
    ModalWatcher w(answer_box(box));
    button_by_text(settings_tab_of(app()), button)->click();
    if (wait_ms > 0) pump_until([&] { return box.seen; }, wait_ms);
    return box;
  }
  SeenBox import(const char* name) {
    files_.open = path(name);
    return click(QStringLiteral("📥 Импорт…"), 30000);
  }
  QString path(const char* name) { return to_q((dir_.path() / name).string()); }

  ScriptedFiles files_;
};

TEST_F(FleetTransferGui, ExportWritesTheChosenFormatWithoutPasswords) {
  // The format follows the extension, or the filter where there is none: "table" with the CSV
  // filter is written as table.csv, and "hosts.INI" keeps its capitals. JSON escapes the quotes in
  // the name with backslashes, CSV doubles them.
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
    // Both servers have the password "pw". It would appear quoted in JSON and after a comma in
    // CSV, and each file is searched for both forms.
    EXPECT_EQ(text.find("\"pw\""), std::string::npos) << "no password: " << text;
    EXPECT_EQ(text.find(",pw"), std::string::npos) << "no password: " << text;
  }
  EXPECT_TRUE(files_.offered_filters.contains(QStringLiteral("INI-инвентарь")));
  // A cancelled chooser writes nothing and says nothing.
  files_.save.clear();
  EXPECT_FALSE(click(QStringLiteral("📤 Экспорт…")).seen);
}

TEST_F(FleetTransferGui, ExportIntoAMissingFolderSaysSoInRussianFirst) {
  files_.save = path("no-such-folder/list.json");
  const SeenBox box = click(QStringLiteral("📤 Экспорт…"));
  EXPECT_EQ(box.icon, QMessageBox::Critical);
  // Only the beginning is compared; the bracket opens a detail that the test leaves unchecked.
  EXPECT_TRUE(box.text.startsWith(QStringLiteral("Не удалось сохранить файл %1: папка не найдена (")
                                      .arg(path("no-such-folder/list.json"))))
      << box.text.toStdString();
}

TEST_F(FleetTransferGui, ImportAddsNewIpsAndSaysWhatItSkippedAndRefused) {
  // One row for each outcome, separated by semicolons. The first name holds a separator and
  // doubled quotes, the second row repeats an IP of the fixture, the fourth has no port and the
  // others lack an IP or a login.
  spit(dir_.path() / "in.csv",
       "name;ip;port;login;password\r\n"
       "\"Касса; \"\"Юг\"\"\";10.1.0.3;22;admin;секрет\r\n"
       "Дубль;10.1.0.1;22;admin;\r\n"
       "Без адреса;;22;admin;\r\n"
       "Офис;10.1.0.4;;root;\r\n"
       "Без логина;10.1.0.5;;;\r\n");
  const SeenBox box = import("in.csv");
  EXPECT_EQ(box.title, QStringLiteral("Импорт списка серверов"));
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(box.text, QStringLiteral("Добавлено серверов: 2\nПропущено: 1 (такой IP уже есть)\n  Сервер с IP 10.1.0.1 уже добавлен\n"
                                     "Отклонено: 2\n"
                                     "  строка 4: нет IP\n  строка 6: нет логина"));
  EXPECT_EQ(status(), QStringLiteral("Импорт: добавлено 2, пропущено 1, отклонено 2"));
  EXPECT_EQ(row_count(app()), 4);
  const ServerPtr added = app().servers->find_by_ip("10.1.0.3");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->name(), "Касса; \"Юг\"");
  EXPECT_EQ(added->password(), "") << "secrets are never read from a file";
  // The empty port cell became 22.
  EXPECT_EQ(app().servers->find_by_ip("10.1.0.4")->port(), 22);
  // Read back from the disk, which shows that the import saves the list without a further step.
  const Json saved = Json::parse(slurp(dir_.path() / "servers.json"));
  EXPECT_EQ(saved.size(), 4u);

  // The same file again adds nothing.
  EXPECT_TRUE(import("in.csv").text.startsWith(QStringLiteral("Добавлено серверов: 0\nПропущено: 3")));

  // A JSON list's passwords stay out as well.
  spit(dir_.path() / "in.json", R"([{"ip": "10.1.0.6", "login": "u", "password": "из файла", "lm_admin_password": "x"}])");
  // Adds the fifth server: two from the fixture, two from the CSV file and this one.
  EXPECT_TRUE(import("in.json").text.startsWith(QStringLiteral("Добавлено серверов: 1\n")));
  EXPECT_EQ(app().servers->find_by_ip("10.1.0.6")->password(), "");
  EXPECT_EQ(slurp(dir_.path() / "servers.json").find("из файла"), std::string::npos);

  // Files that are not a server list are refused with the reason, in Russian
  // first.
  spit(dir_.path() / "bad.json", "{\"name\": ");
  // The text is 10 characters long, so the parser meets the end at position 11. bad.json is cut
  // short as well, but starts with an object and is therefore told that an array was expected.
  spit(dir_.path() / "broken.json", "[{\"name\": ");
  spit(dir_.path() / "list.txt", "10.1.0.9");
  spit(dir_.path() / "huge.csv", "");
  // Grows the empty file to 100 MiB without writing any content, which is enough to pass the 16
  // MiB limit.
  std::filesystem::resize_file(dir_.path() / "huge.csv", 100ull << 20);
  const struct {
    const char* name;
    const char* reason;
  } refused[] = {
      {"bad.json", "Файл %1 не импортирован: ожидался JSON-массив серверов."},
      {"broken.json", "Файл %1 не импортирован: это не JSON, ошибка в строке 1, позиции 11 — файл кончается раньше "
                      "конца списка (syntax error while parsing value - unexpected end of input; expected '[', '{', "
                      "or a literal)."},
      {"list.txt", "Импорт читает файлы .json и .csv: %1"},
      {"missing.csv", "Файл %1 не импортирован: файл не найден."},
      {"huge.csv", "Файл %1 не импортирован: в нём 100,0 МиБ, а импорт читает файлы не больше 16 МиБ — разделите "
                   "список на части."},
  };
  for (const auto& r : refused) {
    const SeenBox box = import(r.name);
    EXPECT_EQ(box.icon, QMessageBox::Critical) << r.name;
    EXPECT_EQ(box.text, QString::fromUtf8(r.reason).arg(path(r.name)));
  }
  // None of the refused files added a server.
  EXPECT_EQ(app().servers->list().size(), 5u);
}

TEST_F(FleetTransferGui, TheWindowAnswersWhileALargeFileIsImported) {
  // 20 000 servers and a column the import does not read: 12 MiB to parse.
  std::string csv = "ip,login,name,Заметки\r\n";
  const std::string note(600, 'x');
  for (int i = 0; i < 20000; ++i)
    csv += "10.2." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ",u,Касса " + std::to_string(i) + "," +
           note + "\r\n";
  spit(dir_.path() / "big.csv", csv);
  files_.open = path("big.csv");

  SeenBox box;
  // import() is not used here because it waits for the box, and this test has to act before the
  // box comes. The watcher stays in place until the end of the import.
  ModalWatcher w(answer_box(box));
  button_by_text(settings_tab_of(app()), QStringLiteral("📥 Импорт…"))->click();
  // The click is back before the file is read: the window's thread is free.
  EXPECT_FALSE(box.seen);
  // Still the two servers of the fixture.
  EXPECT_EQ(app().servers->list().size(), 2u);
  EXPECT_EQ(status(), QStringLiteral("Импорт списка серверов: чтение файла…"));

  // Meanwhile the window takes input, a second import is turned away, and a
  // server added now counts when the import ends.
  auto* name = field<QLineEdit>(servers_tab_of(app()), "nameEdit");
  type_text(name, QStringLiteral("Во время импорта"));
  EXPECT_EQ(name->text(), QStringLiteral("Во время импорта"));
  // The second click only changes the status line; it opens no box and starts no other import.
  button_by_text(settings_tab_of(app()), QStringLiteral("📥 Импорт…"))->click();
  EXPECT_EQ(status(), QStringLiteral("Импорт списка серверов уже идёт"));
  // The same IP as the row with i = 7, added after the import began but before it is finished.
  add_record("Добавлен вручную", "10.2.0.7");

  pump_until([&] { return box.seen; }, 60000);
  ASSERT_TRUE(box.seen);
  // Of the 20000 rows one is skipped because of the server added by hand, which leaves 19999.
  EXPECT_EQ(box.text, QStringLiteral("Добавлено серверов: 19999\nПропущено: 1 (такой IP уже есть)\n"
                                     "  Сервер с IP 10.2.0.7 уже добавлен")) << box.text.toStdString();
  // Two from the fixture, one added by hand and 19999 imported.
  EXPECT_EQ(app().servers->list().size(), 20002u);
  // The server added by hand keeps its name; the row from the file does not overwrite it.
  EXPECT_EQ(app().servers->find_by_ip("10.2.0.7")->name(), "Добавлен вручную");
  EXPECT_EQ(app().servers->find_by_ip("10.2.79.249")->name(), "Касса 19999");
  // The text of the unread column must not end up in the saved list.
  EXPECT_EQ(slurp(dir_.path() / "servers.json").find(note), std::string::npos);
}

}  // namespace
}  // namespace tavrix::test
