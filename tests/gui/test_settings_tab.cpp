// The settings page: filled from the settings, saved with its six values.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Drives the settings page of a real App: the tests find its widgets by object name or text, fill
// them, save, and compare what was stored. Results are read from the settings in memory, from
// settings.json on disk and, for the module API's credential, from the credential store. A save
// ends in a message box, so a ModalWatcher has to exist before the save starts; it answers the box
// and records its contents in a SeenBox, which the test examines afterwards.
class SettingsTabGui : public AppFixture {};

// The addresses show the program's defaults, while the token and the manual version start out
// empty.
TEST_F(SettingsTabGui, FilledFromTheSettings) {
  EXPECT_FALSE(field<QCheckBox>(settings_tab_of(app()), "autoUpdateCheck")->isChecked());
  EXPECT_FALSE(field<QCheckBox>(settings_tab_of(app()), "checkVersionsCheck")->isChecked()) << "the fixture's file turns it off";
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "updateUrlEdit")->text().toStdString(), kDefaultUpdateUrl);
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "downloadUrlEdit")->text().toStdString(), kDefaultLmDownloadUrl);
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "tokenEdit")->text(), "");
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "manualVersionEdit")->text(), "");

  QStringList labels;
  for (auto* l : settings_tab_of(app())->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Текущая версия программы: 1.11"));
  EXPECT_TRUE(labels.contains("Проверка выполняется по адресу из поля «URL сервера обновлений».\n"
                              "Если доступна новая версия, программа предложит скачать и установить её."));
  for (auto* l : settings_tab_of(app())->findChildren<QLabel*>())
    if (l->text() == "Настройки") {
      EXPECT_TRUE(l->font().bold());
      EXPECT_EQ(l->font().pointSize(), 14);
    }
  auto* box = settings_tab_of(app())->findChild<QGroupBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title(), "Обновление программы");
  // Searched from the frame and not from the page, so the button has to sit inside it.
  EXPECT_NE(button_by_text(box, "🔍 Проверить обновление программы"), nullptr);
}

// Rows from the top as laid out: title, check box, four labelled entries,
// check box, the update frame, the save button.
TEST_F(SettingsTabGui, RowsInOrder) {
  QWidget* tab = settings_tab_of(app());
  // The page has to be the current one and the events processed before positions are read, since a
  // page not yet shown may not have its final layout.
  window_of(app()).tabs()->setCurrentWidget(tab);
  QApplication::processEvents();
  // A widget's own y is relative to its direct parent. Mapping to the page makes widgets inside
  // nested containers comparable.
  auto y_of = [&](QWidget* w) { return w->mapTo(tab, QPoint(0, 0)).y(); };
  QLabel* title = nullptr;
  for (auto* l : tab->findChildren<QLabel*>())
    if (l->text() == "Настройки") title = l;
  ASSERT_NE(title, nullptr);
  // Listed in the expected order from top to bottom. Indexes 2 to 5 have to stay the four text
  // entries, because the label check below picks them by position.
  const QList<QWidget*> rows{title,
                             field<QCheckBox>(settings_tab_of(app()), "autoUpdateCheck"),
                             field<QLineEdit>(settings_tab_of(app()), "updateUrlEdit"),
                             field<QLineEdit>(settings_tab_of(app()), "tokenEdit"),
                             field<QLineEdit>(settings_tab_of(app()), "downloadUrlEdit"),
                             field<QLineEdit>(settings_tab_of(app()), "manualVersionEdit"),
                             field<QCheckBox>(settings_tab_of(app()), "checkVersionsCheck"),
                             tab->findChild<QGroupBox*>(),
                             button_by_text(tab, "💾 Сохранить настройки")};
  // Starts below zero so that a first row at y = 0 passes. The comparison is strict, so two
  // widgets at the same height fail.
  int last = -1;
  for (QWidget* w : rows) {
    ASSERT_NE(w, nullptr);
    EXPECT_GT(y_of(w), last) << w->metaObject()->className();
    last = y_of(w);
  }
  // In the order of the entries in rows, where labels[i] belongs to rows[2 + i].
  const char* labels[] = {"URL сервера обновлений:", "Токен X-API-KEY:", "URL для скачивания ЛМ ЧЗ:",
                          "Ручная версия ЛМ ЧЗ:"};
  for (int i = 0; i < 4; ++i) {
    auto* entry = qobject_cast<QLineEdit*>(rows[2 + i]);
    QLabel* label = nullptr;
    // The label is found through its buddy link, not by its place. That link is also what gives
    // the entry its name for screen readers.
    for (auto* l : tab->findChildren<QLabel*>())
      if (l->buddy() == entry) label = l;
    ASSERT_NE(label, nullptr) << labels[i];
    EXPECT_EQ(label->text(), QString::fromUtf8(labels[i]));
    // Measuring in widths of "0" keeps the check independent of the font. With a digit of 8 px an
    // entry may be 480 to 503 px wide: sixty characters and a little for the frame.
    const int digit = entry->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    EXPECT_GE(entry->width(), digit * 60);
    EXPECT_LT(entry->width(), digit * 63);
  }
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "tokenEdit")->echoMode(), QLineEdit::Password);
}

// Each text is entered with blanks around it and has to be stored without them, both in memory and
// in the file.
TEST_F(SettingsTabGui, SaveStoresTrimmedTextsAndStatesThenReports) {
  field<QCheckBox>(settings_tab_of(app()), "autoUpdateCheck")->setChecked(true);
  field<QLineEdit>(settings_tab_of(app()), "updateUrlEdit")->setText("  https://127.0.0.1:9/v.json \t");
  field<QLineEdit>(settings_tab_of(app()), "tokenEdit")->clear();
  type_text(field<QLineEdit>(settings_tab_of(app()), "tokenEdit"), " токен ");
  // Seven marks for five letters and two spaces: the field keeps the blanks, and only saving trims
  // them.
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(app()), "tokenEdit")->displayText(), "*******");
  field<QLineEdit>(settings_tab_of(app()), "downloadUrlEdit")->setText(" https://127.0.0.1:9/lm.deb ");
  // A no-break space in front and an ideographic space behind: trimming has to cover Unicode
  // blanks, not just ASCII ones.
  field<QLineEdit>(settings_tab_of(app()), "manualVersionEdit")->setText("\u00a02.6.1-1\u3000");
  field<QCheckBox>(settings_tab_of(app()), "checkVersionsCheck")->setChecked(true);

  SeenBox box;
  {
    // The watcher lives in its own scope around the click, so it is in place when the box opens
    // and gone before the results are checked.
    ModalWatcher w(answer_box(box));
    QTest::mouseClick(button_by_text(settings_tab_of(app()), "💾 Сохранить настройки"), Qt::LeftButton);
  }
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Настройки");
  EXPECT_EQ(box.text, "Настройки сохранены.");
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(status(), "Настройки сохранены");

  // A reference to the live settings, so the checks after the second save see the new values
  // through it.
  const Settings& s = *app().settings;
  EXPECT_EQ(s.get_text("update_url"), "https://127.0.0.1:9/v.json");
  EXPECT_EQ(s.get_text("api_token"), "токен");
  EXPECT_EQ(s.get_text("lm_download_url"), "https://127.0.0.1:9/lm.deb");
  EXPECT_EQ(s.get_text("lm_version_manual"), "2.6.1-1");
  EXPECT_EQ(s.get("auto_update_enabled"), Json(true));
  EXPECT_EQ(s.get("check_lm_versions"), Json(true));

  // Read back from disk, which shows that the save reached the file and not only the settings in
  // memory.
  const Json file = Json::parse(slurp(dir_.path() / "settings.json"));
  EXPECT_EQ(file["update_url"], "https://127.0.0.1:9/v.json");
  EXPECT_EQ(file["lm_download_url"], "https://127.0.0.1:9/lm.deb");
  EXPECT_EQ(file["lm_version_manual"], "2.6.1-1");
  EXPECT_EQ(file["auto_update_enabled"], true);
  EXPECT_EQ(file["check_lm_versions"], true);

  // Empty values are stored as empty.
  field<QLineEdit>(settings_tab_of(app()), "tokenEdit")->clear();
  // Nothing but blanks trims to an empty text, which has to replace the "2.6.1-1" stored before.
  field<QLineEdit>(settings_tab_of(app()), "manualVersionEdit")->setText("   ");
  field<QCheckBox>(settings_tab_of(app()), "autoUpdateCheck")->setChecked(false);
  {
    ModalWatcher w(answer_box(box));
    settings_tab_of(app())->save();
  }
  EXPECT_EQ(s.get_text("api_token"), "");
  EXPECT_EQ(s.get_text("lm_version_manual"), "");
  EXPECT_EQ(s.get("auto_update_enabled"), Json(false));
}

// The module API's credential of the offline check is set here, masked, as
// "name:password"; one without a colon is refused and nothing is saved.
TEST_F(SettingsTabGui, ModuleApiCredentialIsSetInTheWindow) {
  auto* edit = field<QLineEdit>(settings_tab_of(app()), "apiAuthEdit");
  EXPECT_EQ(edit->text().toStdString(), kDefaultLmApiAuth);
  EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
  QLabel* label = nullptr;
  for (auto* l : settings_tab_of(app())->findChildren<QLabel*>())
    if (l->buddy() == edit) label = l;
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Имя и пароль API модуля:");

  // A valid change made together with the bad credential. It must not be stored either, which
  // shows that the refusal comes before anything is written.
  field<QLineEdit>(settings_tab_of(app()), "manualVersionEdit")->setText("9.9");
  edit->clear();
  type_text(edit, "безымянный");
  SeenBox box;
  {
    ModalWatcher w(answer_box(box));
    settings_tab_of(app())->save();
  }
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Ошибка");
  // The message names the expected form and the default, so the user can correct the entry from
  // the box alone.
  EXPECT_EQ(box.text, "Имя и пароль API модуля задаются в виде «имя:пароль» (по умолчанию rovak:tupel)");
  EXPECT_EQ(app().settings->get_text("lm_api_auth"), kDefaultLmApiAuth);
  EXPECT_EQ(app().settings->get_text("lm_version_manual"), "") << "nothing saved";

  edit->clear();
  type_text(edit, " оператор:секрет ");
  // Cleared so that the text checked next can only come from the second save.
  box = {};
  {
    ModalWatcher w(answer_box(box));
    settings_tab_of(app())->save();
  }
  EXPECT_EQ(box.text, "Настройки сохранены.");
  EXPECT_EQ(app().settings->get_text("lm_api_auth"), "оператор:секрет");
  app().credentials->settle();
  // Read from the credential store itself, after settle(), and not just from the settings that the
  // save has filled.
  EXPECT_EQ(app().credentials->read_setting("lm_api_auth").value, "оператор:секрет");
  // The password must not appear in the settings file as readable text.
  EXPECT_EQ(slurp(dir_.path() / "settings.json").find("секрет"), std::string::npos);
}

}  // namespace
