// Questions that install, delete or forget answer no to a stray Enter; long
// reports fit the screen; the settings, the INN dialog, the add form and the
// editor refuse values that can never work, each saying why.
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QThread>

#include "gui/edit_server_dialog.h"
#include "gui/inn_dialog.h"
#include "gui/servers_table.h"
#include "gui_fixture.h"
#include "ssh_standin.h"
#include "probe_status_util.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// How a message box stood on its screen when it came.
struct BoxPlace {
  QRect box, ok, screen;
  bool scrolled = false;
};

std::function<void(QWidget*)> measure_and_answer(SeenBox& seen, BoxPlace& place) {
  return [&seen, &place](QWidget* w) {
    place.box = w->frameGeometry();
    place.screen = w->screen()->availableGeometry();
    place.scrolled = w->findChild<QScrollArea*>(QStringLiteral("messageScroll")) != nullptr;
    if (auto* mb = qobject_cast<QMessageBox*>(w))
      if (QAbstractButton* ok = mb->button(QMessageBox::Ok)) place.ok = QRect(ok->mapToGlobal(QPoint(0, 0)), ok->size());
    answer_box(seen)(w);
  };
}

class SafeDefaults : public AppFixture {};

// A stray Enter on any question answers no; the program's questions are all
// of that kind (install, delete, forget, stop).
TEST_F(SafeDefaults, EnterOnAQuestionAnswersNo) {
  int asked = 0;
  {
    ModalWatcher enter([&](QWidget* w) {
      ++asked;
      QTest::keyClick(w, Qt::Key_Return);
    });
    EXPECT_FALSE(window_of(app()).prompts().askYesNo(root_, QStringLiteral("Установка модуля"),
                                                       QStringLiteral("Установить сейчас?")));
  }
  EXPECT_EQ(asked, 1);
  // The delete cell: Enter keeps the record.
  add_record("Склад", "127.0.0.3");
  app().refreshStatus();
  {
    ModalWatcher enter([&](QWidget* w) {
      ++asked;
      QTest::keyClick(w, Qt::Key_Return);
    });
    click_cell(0, kColDelete);
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(app().servers->list().size(), 1u);
}

// The update check's report over a hundred servers scrolls inside a box
// that fits the screen, names each server with its address, and keeps OK
// in reach.
TEST_F(SafeDefaults, LongReportScrollsAndFitsTheScreen) {
  app().settings->set("lm_version_manual", "2.6.0-900");
  app().settings->set("lm_download_url", "https://127.0.0.1:9/upload/ubuntu22_regime_2.6.0-900_amd64.deb");
  for (int i = 1; i <= 100; ++i) {
    const std::string ip = "127.0.1." + std::to_string(i);
    add_record("Магазин " + std::to_string(i % 50), ip);
    app().status_cache.put(ip, test::installed_status("2.6.0-848", "", false));
  }
  SeenBox seen;
  BoxPlace place;
  {
    ModalWatcher w(measure_and_answer(seen, place));
    button_by_text(root_, QStringLiteral("📥 Проверить обновления"))->click();
    ASSERT_TRUE(pump_until([&] { return seen.seen; }));
  }
  EXPECT_TRUE(seen.text.contains(QStringLiteral("• Магазин 1 (127.0.1.1): установлена 2.6.0-848\n")));
  EXPECT_TRUE(seen.text.contains(QStringLiteral("• Магазин 1 (127.0.1.51): установлена 2.6.0-848\n")));
  EXPECT_EQ(seen.text.count(QStringLiteral("установлена 2.6.0-848")), 100);
  EXPECT_TRUE(place.scrolled);
  EXPECT_LE(place.box.height(), place.screen.height());
  EXPECT_TRUE(place.screen.contains(place.ok)) << place.ok.y() << " / " << place.screen.height();

  // A short box stays an ordinary one.
  SeenBox short_seen;
  BoxPlace short_place;
  {
    ModalWatcher w(measure_and_answer(short_seen, short_place));
    window_of(app()).prompts().info(root_, QStringLiteral("Информация"), QStringLiteral("Коротко."));
  }
  EXPECT_TRUE(short_seen.seen);
  EXPECT_FALSE(short_place.scrolled);
}

// Each refused value says why under its field, and nothing is saved; a
// good page saves and the reasons go.
TEST_F(SafeDefaults, SettingsRefuseBadValuesAtTheField) {
  QWidget* tab = settings_tab_of(app());
  struct Case {
    const char *field, *value, *reason_label;
    QString reason;
  } cases[] = {
      {"manualVersionEdit", "абв", "manualVersionError",
       QStringLiteral("Это не версия пакета: она начинается с цифры и состоит из латинских букв, цифр и знаков . + ~ - "
                      "(например, 2.6.0-848).")},
      {"downloadUrlEdit", "не ссылка", "downloadUrlError", QStringLiteral("В адресе не должно быть пробелов.")},
      {"downloadUrlEdit", "http://markirovka.crpt.ru/upload/x.deb", "downloadUrlError",
       QStringLiteral("Нужен адрес, начинающийся с https:// — по другим адресам загрузка не защищена.")},
      {"updateUrlEdit", "ftp://updates.example/version.json", "updateUrlError",
       QStringLiteral("Нужен адрес, начинающийся с https:// — по другим адресам загрузка не защищена.")},
      {"updateUrlEdit", "https:///version.json", "updateUrlError",
       QStringLiteral("В адресе нет имени сервера: нужно https://сервер/путь.")},
  };
  const Json before = app().settings->snapshot();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    auto* edit = field<QLineEdit>(tab, c.field);
    const QString good = edit->text();
    edit->setText(QString::fromUtf8(c.value));
    SeenBox seen;
    {
      ModalWatcher w(answer_box(seen));
      button_by_text(tab, QStringLiteral("💾 Сохранить настройки"))->click();
      QTest::qWait(30);
    }
    EXPECT_FALSE(seen.seen) << seen.text.toStdString();
    auto* why = field<QLabel>(tab, c.reason_label);
    EXPECT_FALSE(why->isHidden());
    EXPECT_EQ(why->text(), c.reason);
    EXPECT_EQ(status(), QStringLiteral("Настройки не сохранены: исправьте отмеченные поля"));
    EXPECT_EQ(app().settings->snapshot(), before);
    // Typing in the field takes the reason away.
    edit->setText(good);
    QTest::keyClick(edit, Qt::Key_End);
    type_text(edit, QStringLiteral(" "));
    QTest::keyClick(edit, Qt::Key_Backspace);
    EXPECT_TRUE(why->isHidden());
  }
  // Good values (an epoch, a tilde; an empty manual version) are saved.
  field<QLineEdit>(tab, "manualVersionEdit")->setText(QStringLiteral("1:2.7.0~rc1-1"));
  field<QLineEdit>(tab, "downloadUrlEdit")->setText(QStringLiteral("https://маркировка.рф/upload/x.deb"));
  SeenBox seen;
  {
    ModalWatcher w(answer_box(seen));
    button_by_text(tab, QStringLiteral("💾 Сохранить настройки"))->click();
  }
  EXPECT_EQ(seen.text, QStringLiteral("Настройки сохранены."));
  EXPECT_EQ(app().settings->get_text("lm_version_manual"), "1:2.7.0~rc1-1");
  EXPECT_EQ(app().settings->get("parallel_installs", Json()), Json(4));
}

// "Одновременных установок" stands beside "Одновременных проверок": 1 to 16,
// 4 until set, saved with the page.
TEST_F(SafeDefaults, ParallelInstallsBesideParallelProbes) {
  QWidget* tab = settings_tab_of(app());
  window_of(app()).tabs()->setCurrentWidget(tab);
  QApplication::processEvents();
  auto* installs = field<QSpinBox>(tab, "parallelInstallsSpin");
  auto* probes = field<QSpinBox>(tab, "parallelProbesSpin");
  EXPECT_EQ(installs->value(), 4);
  EXPECT_EQ(installs->minimum(), 1);
  EXPECT_EQ(installs->maximum(), 16);
  EXPECT_EQ(installs->accessibleName(), QStringLiteral("Одновременных установок:"));
  EXPECT_EQ(installs->mapTo(tab, QPoint(0, 0)).y(), probes->mapTo(tab, QPoint(0, 0)).y());
  EXPECT_GT(installs->mapTo(tab, QPoint(0, 0)).x(), probes->mapTo(tab, QPoint(0, 0)).x());
  installs->setValue(2);
  SeenBox seen;
  {
    ModalWatcher w(answer_box(seen));
    button_by_text(tab, QStringLiteral("💾 Сохранить настройки"))->click();
  }
  EXPECT_EQ(app().settings->get("parallel_installs", Json()), Json(2));
}

// A number of the wrong length or with wrong check digits is asked about,
// "Нет" by default; a correct one saves at once.
TEST_F(SafeDefaults, InnDialogWarnsOnLengthAndCheckDigits) {
  struct Case {
    const char* typed;
    QString warning;  // empty: no question
  } cases[] = {
      {"7707083893", {}},
      {"500100732259", {}},
      {"12345",
       QStringLiteral("В ИНН «12345» 5 цифр, а у ИНН организации их 10, у ИНН предпринимателя или физического лица — 12.")},
      {"7707083894", QStringLiteral("Контрольные цифры ИНН «7707083894» не сходятся с остальными — вероятно, в номере "
                                    "опечатка.")},
      {"500100732258", QStringLiteral("Контрольные цифры ИНН «500100732258» не сходятся с остальными — вероятно, в "
                                      "номере опечатка.")},
  };
  for (const Case& c : cases) {
    for (const bool confirm : {false, true}) {
      if (c.warning.isEmpty() && confirm) continue;
      SCOPED_TRACE(std::string(c.typed) + (confirm ? " yes" : " no"));
      QString saved;
      InnDialog dialog(root_, "Склад", "127.0.0.40", "", window_of(app()).prompts());
      QObject::connect(&dialog, &InnDialog::innChosen, [&](const QString& v) { saved = v; });
      dialog.show();
      type_text(dialog.entry(), QString::fromUtf8(c.typed));
      SeenBox seen;
      QMessageBox::StandardButton default_button = QMessageBox::NoButton;
      {
        ModalWatcher w([&](QWidget* m) {
          if (auto* mb = qobject_cast<QMessageBox*>(m)) default_button = mb->standardButton(mb->defaultButton());
          answer_box(seen, confirm ? QMessageBox::Yes : QMessageBox::No)(m);
        });
        button_by_text(&dialog, QStringLiteral("Сохранить"))->click();
      }
      if (c.warning.isEmpty()) {
        EXPECT_FALSE(seen.seen);
        EXPECT_EQ(saved, QString::fromUtf8(c.typed));
        continue;
      }
      ASSERT_TRUE(seen.seen);
      EXPECT_EQ(seen.title, QStringLiteral("Изменение ИНН"));
      EXPECT_EQ(seen.text, c.warning + QStringLiteral("\n\nСохранить этот ИНН всё равно?"));
      EXPECT_EQ(seen.icon, QMessageBox::Question);
      EXPECT_EQ(default_button, QMessageBox::No);
      EXPECT_EQ(saved, confirm ? QString::fromUtf8(c.typed) : QString());
      EXPECT_EQ(dialog.isVisible(), !confirm);
    }
  }
}

// The add form and the editor refuse an address that can never work, at
// once and with the reason; good ones of every kind pass.
TEST_F(SafeDefaults, AddFormAndEditorRefuseImpossibleAddresses) {
  const struct {
    const char* ip;
    const char* reason_starts;  // nullptr: accepted
  } cases[] = {
      {"999.1.1.1", "Адрес «999.1.1.1» не подходит: это не IPv4-адрес"},
      {"[::1]", "Адрес «[::1]» не подходит: адрес пишется без квадратных скобок — укажите «::1»."},
      {"10.0.0.1:2222", "Адрес «10.0.0.1:2222» не подходит: порт указывается в поле «Порт»"},
      {"srv_1 shop", "Адрес «srv_1 shop» не подходит: это не имя хоста"},
      {"127.0.0.60", nullptr},
      {"::1", nullptr},
      {"shop-1.example", nullptr},
  };
  QWidget* tab = servers_tab_of(app());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    field<QLineEdit>(tab, "ipEdit")->setText(QString::fromUtf8(c.ip));
    field<QLineEdit>(tab, "loginEdit")->setText(QStringLiteral("u"));
    field<QLineEdit>(tab, "passwordEdit")->setText(QStringLiteral("p"));
    SeenBox seen;
    {
      ModalWatcher w(answer_box(seen));
      button_by_text(tab, QStringLiteral("➕ Добавить"))->click();
    }
    if (c.reason_starts) {
      ASSERT_TRUE(seen.seen);
      EXPECT_EQ(seen.title, QStringLiteral("Ошибка"));
      EXPECT_TRUE(seen.text.startsWith(QString::fromUtf8(c.reason_starts))) << seen.text.toStdString();
    } else {
      EXPECT_FALSE(seen.seen && seen.title == QStringLiteral("Ошибка")) << seen.text.toStdString();
      ASSERT_NE(app().servers->find_by_ip(c.ip), nullptr);
    }
  }
  // The editor says the same and stays open with what was typed.
  ServerPtr s = app().servers->find_by_ip("127.0.0.60");
  ASSERT_NE(s, nullptr);
  EditServerDialog dlg(root_, s, window_of(app()).prompts());
  QLineEdit* ip = nullptr;
  for (auto* e : dlg.dialog()->findChildren<QLineEdit*>())
    if (e->accessibleName() == QStringLiteral("IP:")) ip = e;
  ASSERT_NE(ip, nullptr);
  ip->setText(QStringLiteral("[::1]"));
  SeenBox seen;
  bool clicked = false;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* m = QApplication::activeModalWidget();
    if (auto* mb = qobject_cast<QMessageBox*>(m)) {
      seen.seen = true;
      seen.text = mb->text();
      // Still open behind its box, with what was typed.
      seen.parent = ip->text() == QStringLiteral("[::1]") ? mb->parentWidget() : nullptr;
      mb->button(QMessageBox::Ok)->click();
      QTimer::singleShot(0, dlg.dialog(), &QDialog::reject);
    } else if (m == dlg.dialog() && !clicked) {
      clicked = true;
      QTimer::singleShot(0, [&] { button_by_text(dlg.dialog(), QStringLiteral("Сохранить"))->click(); });
    }
  });
  poll.start();
  EXPECT_FALSE(dlg.run());
  EXPECT_TRUE(seen.text.startsWith(QStringLiteral("Адрес «[::1]» не подходит: адрес пишется без квадратных скобок")))
      << seen.text.toStdString();
  EXPECT_EQ(seen.parent, dlg.dialog());
  EXPECT_EQ(s->ip(), "127.0.0.60");
}

// A change that fails (nothing answers) leaves the row selected.
TEST_F(SafeDefaults, FailedInnChangeKeepsTheSelection) {
  add_record("Склад", "127.0.0.3", unused_loopback_port());
  add_record("Касса", "127.0.0.4", unused_loopback_port());
  app().refreshStatus();
  set_current_row(app(), 1);
  ASSERT_EQ(window_of(app()).selected_ip().value_or(QString()), QStringLiteral("127.0.0.4"));
  button_by_text(root_, QStringLiteral("✏️ Изменить ИНН"))->click();
  auto* dialog = qobject_cast<InnDialog*>(QApplication::activeModalWidget());
  ASSERT_NE(dialog, nullptr);
  type_text(dialog->entry(), QStringLiteral("7707083893"));
  button_by_text(dialog, QStringLiteral("Сохранить"))->click();
  SeenBox seen;
  ModalWatcher w(answer_box(seen));
  ASSERT_TRUE(pump_until([&] { return seen.seen && status() == QStringLiteral("Готов"); }));
  EXPECT_EQ(seen.title, QStringLiteral("Ошибка"));
  QTest::qWait(50);
  EXPECT_EQ(window_of(app()).selected_ip().value_or(QString()), QStringLiteral("127.0.0.4"));
}

}  // namespace
