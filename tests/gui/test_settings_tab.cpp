// The settings page: filled from the settings, saved with its six values.
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

class SettingsTab : public AppFixture {};

TEST_F(SettingsTab, FilledFromTheSettings) {
  EXPECT_FALSE(app().auto_update_var->isChecked());
  EXPECT_FALSE(app().check_lm_versions_var->isChecked()) << "the fixture's file turns it off";
  EXPECT_EQ(app().update_url_var->text().toStdString(), DEFAULT_UPDATE_URL);
  EXPECT_EQ(app().lm_download_url_var->text().toStdString(), DEFAULT_LM_DOWNLOAD_URL);
  EXPECT_EQ(app().token_settings_var->text(), "");
  EXPECT_EQ(app().lm_version_manual_var->text(), "");

  QStringList labels;
  for (auto* l : app().tab_settings->findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains("Текущая версия программы: 1.11"));
  EXPECT_TRUE(labels.contains("Проверка выполняется по адресу из поля «URL сервера обновлений».\n"
                              "Если доступна новая версия, программа предложит скачать и установить её."));
  for (auto* l : app().tab_settings->findChildren<QLabel*>())
    if (l->text() == "Настройки") {
      EXPECT_TRUE(l->font().bold());
      EXPECT_EQ(l->font().pointSize(), 14);
    }
  auto* box = app().tab_settings->findChild<QGroupBox*>();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->title(), "Обновление программы");
  EXPECT_NE(button_by_text(box, "🔍 Проверить обновление программы"), nullptr);
}

// Rows from the top as laid out: title, check box, four labelled entries,
// check box, the update frame, the save button.
TEST_F(SettingsTab, RowsInOrder) {
  QWidget* tab = app().tab_settings;
  app().notebook->setCurrentWidget(tab);
  QApplication::processEvents();
  auto y_of = [&](QWidget* w) { return w->mapTo(tab, QPoint(0, 0)).y(); };
  QLabel* title = nullptr;
  for (auto* l : tab->findChildren<QLabel*>())
    if (l->text() == "Настройки") title = l;
  ASSERT_NE(title, nullptr);
  const QList<QWidget*> rows{title,
                             app().auto_update_var,
                             app().update_url_var,
                             app().token_settings_var,
                             app().lm_download_url_var,
                             app().lm_version_manual_var,
                             app().check_lm_versions_var,
                             tab->findChild<QGroupBox*>(),
                             button_by_text(tab, "💾 Сохранить настройки")};
  int last = -1;
  for (QWidget* w : rows) {
    ASSERT_NE(w, nullptr);
    EXPECT_GT(y_of(w), last) << w->metaObject()->className();
    last = y_of(w);
  }
  const char* labels[] = {"URL сервера обновлений:", "Токен X-API-KEY:", "URL для скачивания ЛМ ЧЗ:",
                          "Ручная версия ЛМ ЧЗ:"};
  for (int i = 0; i < 4; ++i) {
    auto* entry = qobject_cast<QLineEdit*>(rows[2 + i]);
    QLabel* label = nullptr;
    for (auto* l : tab->findChildren<QLabel*>())
      if (l->buddy() == entry) label = l;
    ASSERT_NE(label, nullptr) << labels[i];
    EXPECT_EQ(label->text(), QString::fromUtf8(labels[i]));
    const int digit = entry->fontMetrics().horizontalAdvance(QLatin1Char('0'));
    EXPECT_GE(entry->width(), digit * 60);
    EXPECT_LT(entry->width(), digit * 63);
  }
  EXPECT_EQ(app().token_settings_var->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsTab, SaveStoresTrimmedTextsAndStatesThenReports) {
  app().auto_update_var->setChecked(true);
  app().update_url_var->setText("  https://127.0.0.1:9/v.json \t");
  app().token_settings_var->clear();
  type_text(app().token_settings_var, " токен ");
  EXPECT_EQ(app().token_settings_var->displayText(), "*******");
  app().lm_download_url_var->setText(" https://127.0.0.1:9/lm.deb ");
  app().lm_version_manual_var->setText("\u00a02.6.1-1\u3000");
  app().check_lm_versions_var->setChecked(true);

  SeenBox box;
  {
    ModalWatcher w(answer_box(box));
    QTest::mouseClick(button_by_text(app().tab_settings, "💾 Сохранить настройки"), Qt::LeftButton);
  }
  ASSERT_TRUE(box.seen);
  EXPECT_EQ(box.title, "Настройки");
  EXPECT_EQ(box.text, "Настройки сохранены.");
  EXPECT_EQ(box.icon, QMessageBox::Information);
  EXPECT_EQ(status(), "Настройки сохранены");

  const Settings& s = *app().settings;
  EXPECT_EQ(s.get_text("update_url"), "https://127.0.0.1:9/v.json");
  EXPECT_EQ(s.get_text("api_token"), "токен");
  EXPECT_EQ(s.get_text("lm_download_url"), "https://127.0.0.1:9/lm.deb");
  EXPECT_EQ(s.get_text("lm_version_manual"), "2.6.1-1");
  EXPECT_EQ(s.get("auto_update_enabled"), Json(true));
  EXPECT_EQ(s.get("check_lm_versions"), Json(true));

  const Json file = Json::parse(slurp(dir_.path() / "settings.json"));
  EXPECT_EQ(file["update_url"], "https://127.0.0.1:9/v.json");
  EXPECT_EQ(file["lm_download_url"], "https://127.0.0.1:9/lm.deb");
  EXPECT_EQ(file["lm_version_manual"], "2.6.1-1");
  EXPECT_EQ(file["auto_update_enabled"], true);
  EXPECT_EQ(file["check_lm_versions"], true);

  // Empty values are stored as empty.
  app().token_settings_var->clear();
  app().lm_version_manual_var->setText("   ");
  app().auto_update_var->setChecked(false);
  {
    ModalWatcher w(answer_box(box));
    app().save_settings();
  }
  EXPECT_EQ(s.get_text("api_token"), "");
  EXPECT_EQ(s.get_text("lm_version_manual"), "");
  EXPECT_EQ(s.get("auto_update_enabled"), Json(false));
}

}  // namespace
