// Pictures of the window for a person to look at: set TAVRIX_SCREENSHOT_DIR
// to a folder and the three tabs and the editor are saved there as PNG.
#include <QDateTime>
#include <QDir>

#include "gui/edit_server_dialog.h"
#include "gui/journal_window.h"
#include "gui/servers_table.h"
#include "gui/translations.h"
#include "gui_fixture.h"
#include "remote/health.h"
#include "probe_status_util.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

// Adds nothing to AppFixture but a suite name; both tests below work on its app(), root_ and dir_.
class Screenshots : public AppFixture {};

// Statuses are put into the cache by hand and the table refreshed from them, so the pictures need
// no server that answers. The widgets are then grabbed one after another: tabs, close-ups, editor,
// message boxes and last the overfull table, whose extra records would upset the count checked
// before it.
TEST_F(Screenshots, TabsAndEditor) {
  // Without a folder to keep them in, the pictures are still taken (and
  // their saving checked) in the test's own scratch folder.
  QString dir = qEnvironmentVariable("TAVRIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QString::fromStdString((dir_.path() / "screens").string());
  // Saving a picture does not create folders, so the whole path has to exist before the first
  // grab.
  QDir().mkpath(dir);
  add_record("Склад Москва", "127.0.0.70", 22, "root");
  add_record("Магазин 12", "127.0.0.71", 2222, "admin");
  add_record("Офис", "127.0.0.72", 22, "оператор");
  add_record("Новый", "127.0.0.73", 22, "user");
  app().status_cache.put("127.0.0.70", test::installed_status("2.6.0-848", "7707083893", true));
  app().status_cache.put("127.0.0.71", test::absent_status("—", false));
  app().status_cache.put("127.0.0.72", probe_failed());
  // Equal to the version installed on the first record, so that row is not one whose version
  // differs from the release.
  app().latest_lm_info.set({"2.6.0-848", ""});
  app().refreshStatus();
  root_->resize(1250, 700);
  QApplication::processEvents();
  // The order must follow the tab indexes: the loop pairs names[i] with tab i, and a moved tab
  // would be saved under the wrong name without failing the test.
  const char* names[] = {"servers", "check", "settings"};
  for (int i = 0; i < 3; ++i) {
    window_of(app()).tabs()->setCurrentIndex(i);
    QApplication::processEvents();
    EXPECT_TRUE(root_->grab().save(dir + "/tab_" + names[i] + ".png"));
  }
  window_of(app()).tabs()->setCurrentIndex(0);
  QApplication::processEvents();
  // Close-ups of the pictographs: tab titles, table action cells, buttons.
  const QImage full = root_->grab().toImage();
  // Fixed rectangles cut from the window sized above, so a change of layout can move the subject
  // out of them. The target sizes keep the proportions: 420x32 becomes 1260x96, three times
  // larger, and the button strip 700x40 becomes 1400x80, twice. The cells are measured from the
  // right edge, the buttons from the bottom.
  full.copy(0, 0, 420, 32).scaled(1260, 96).save(dir + "/zoom_tabs.png");
  full.copy(root_->width() - 360, 110, 360, 100).scaled(1080, 300).save(dir + "/zoom_cells.png");
  full.copy(0, root_->height() - 70, 700, 40).scaled(1400, 80).save(dir + "/zoom_buttons.png");
  // With its two actions, as the servers tab opens it.
  EditServerDialog dlg(root_, app().servers->list()[0], window_of(app()).prompts(), EditorActions::Shown);
  // show() returns at once, while run() would hold the test until the dialog was closed; hence the
  // explicit hide() after the picture.
  dlg.dialog()->show();
  QApplication::processEvents();
  EXPECT_TRUE(dlg.dialog()->grab().save(dir + "/editor.png"));
  dlg.dialog()->hide();

  // The help box and the delete question, as the user sees them (with Qt's
  // Russian button texts).
  installQtTranslations(*qApp);
  // Makes a handler for ModalWatcher that saves the box and then dismisses it. The file name is
  // captured by value because the handler outlives the temporary string passed in.
  const auto grab_box = [&](const QString& file) {
    return [file](QWidget* m) {
      QApplication::processEvents();
      m->grab().save(file);
      // The box must be ended here, or the call that opened it would not return. A question is
      // answered with No, so taking its picture deletes nothing; a box without that button is just
      // closed.
      if (auto* box = qobject_cast<QMessageBox*>(m); box && box->button(QMessageBox::No))
        box->button(QMessageBox::No)->click();
      else
        m->close();
    };
  };
  {
    ModalWatcher w(grab_box(dir + "/box_help.png"));
    servers_tab_of(app())->openHelp();
  }
  {
    ModalWatcher w(grab_box(dir + "/box_delete.png"));
    click_cell(0, kColDelete);
  }
  // The delete question was answered No, so all four records must remain.
  EXPECT_EQ(app().servers->list().size(), 4u);

  // A full table: twelve rows fit, more rows stay out of sight.
  for (int i = 0; i < 10; ++i) add_record("Касса " + std::to_string(i + 1), "127.0.2." + std::to_string(i));
  // 4 + 10 = 14 records, two more than fit.
  app().refreshStatus();
  QApplication::processEvents();
  EXPECT_TRUE(root_->grab().save(dir + "/tab_servers_full.png"));
}

// The service column over a small fleet (a running module, a failed one, a
// nearly full disk, a clock that is off, no module) and the journal window:
// docs/service.png and docs/journal.png of the README.
TEST_F(Screenshots, ServiceColumnAndJournal) {
  QString dir = qEnvironmentVariable("TAVRIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QString::fromStdString((dir_.path() / "screens").string());
  QDir().mkpath(dir);
  // The fraction of a byte is cut off: 1.2 gives 1288490188.
  const auto gib = [](double g) { return static_cast<std::uint64_t>(g * 1024 * 1024 * 1024); };
  // The percentage is derived from the same two sizes, so they cannot disagree: 1.2 free of 40
  // gives 3 percent.
  const auto disk = [&](const char* mount, double free, double size) {
    return Json{{"mount", mount}, {"size_bytes", gib(size)}, {"free_bytes", gib(free)}, {"free_percent", 100 * free / size}};
  };
  // An empty version means no module is installed. The health goes through health_from_json, so
  // the keys written below must be the ones that reader knows.
  const auto entry = [](const char* version, Json health) {
    ProbeStatus s = *version ? test::installed_status(version, version[0] == '2' ? "7707083893" : "—", true)
                             : test::absent_status("—", true);
    s.health = health_from_json(health);
    return s;
  };
  // Start times are set back from the present, so the ages shown do not depend on the day of the
  // run: 3 * 86400 is three days ago, 1800 half an hour.
  const long long now = QDateTime::currentSecsSinceEpoch();
  add_record("Магазин 01 — Казань", "127.0.0.80", 22, "admin");
  add_record("Магазин 02 — Самара", "127.0.0.81", 22, "admin");
  add_record("Магазин 03 — Уфа", "127.0.0.82", 22, "admin");
  add_record("Магазин 04 — Пермь", "127.0.0.83", 22, "admin");
  add_record("Склад", "127.0.0.84", 22, "admin");
  add_record("Новый", "127.0.0.85", 22, "admin");
  app().status_cache.put("127.0.0.80", entry("2.6.0-900", {{"service", "running"}, {"active_state", "active"}, {"sub_state", "running"},
                                                          {"since", now - 3 * 86400}, {"restarts", 0}, {"var", disk("/", 31, 50)},
                                                          {"clock_offset_s", 1}, {"uptime_s", 3.2 * 86400}}));
  app().status_cache.put("127.0.0.81", entry("2.6.0-848", {{"service", "failed"}, {"active_state", "failed"}, {"sub_state", "failed"},
                                                          {"result", "exit-code"}, {"exit_status", 3}, {"since", now - 1800},
                                                          {"restarts", 5}, {"var", disk("/", 20, 50)}, {"clock_offset_s", 0},
                                                          {"uptime_s", 12.0 * 86400}}));
  // The module runs and the clock is 2 s off, but /var has 3 percent free while the root disk has
  // 40. This is the row whose service cell is checked below.
  app().status_cache.put("127.0.0.82", entry("2.6.0-900", {{"service", "running"}, {"active_state", "active"}, {"sub_state", "running"},
                                                          {"var", disk("/var", 1.2, 40)}, {"root", disk("/", 8, 20)},
                                                          {"clock_offset_s", 2}, {"uptime_s", 40.0 * 86400}}));
  // Stopped, with a clock offset of -300 s, that is five minutes.
  app().status_cache.put("127.0.0.83", entry("2.6.0-900", {{"service", "stopped"}, {"active_state", "inactive"}, {"sub_state", "dead"},
                                                          {"var", disk("/", 25, 50)}, {"clock_offset_s", -300}, {"uptime_s", 600.0}}));
  // A failed probe carries its reason and no health, so it is not built with entry().
  app().status_cache.put("127.0.0.84", probe_failed("Сервер не ответил за 10 с"));
  app().status_cache.put("127.0.0.85", entry("", {{"service", "no_unit"}, {"var", disk("/", 40, 50)}, {"uptime_s", 3600.0}}));
  app().latest_lm_info.set({"2.6.0-900", ""});
  app().refreshStatus();
  root_->resize(1250, 700);
  window_of(app()).tabs()->setCurrentIndex(0);
  set_current_row(app(), 2);
  QApplication::processEvents();
  // Column constants count from one and the model from zero, hence the - 1. The text has to show
  // both that the module runs and that something needs attention.
  EXPECT_EQ(cell_index(app(), 2, kColService - 1).data().toString(), QStringLiteral("работает ⚠"));
  EXPECT_TRUE(root_->grab().save(dir + "/service.png"));

  JournalWindow journal(QStringLiteral("Магазин 02 — Самара"), QStringLiteral("127.0.0.81"));
  // Forty lines, minutes 10 to 49, with every eighth an error: i = 7, 15, 23, 31 and 39. The
  // number in brackets grows by one after each group of eight, from 800 to 804.
  QStringList lines;
  for (int i = 0; i < 40; ++i)
    lines << QStringLiteral("2026-12-31T09:%1:07+0300 kassa02 regime[%2]: %3")
                 .arg(10 + i, 2, 10, QLatin1Char('0'))
                 .arg(800 + i / 8)
                 .arg(i % 8 == 7 ? QStringLiteral("ERROR не удалось подключиться к базе: connection refused")
                                 : QStringLiteral("запрос кода обработан за %1 мс").arg(20 + i));
  // These two closing lines do not contain the word searched for below, so they add no match.
  lines << QStringLiteral("2026-12-31T09:50:12+0300 kassa02 systemd[1]: regime.service: Main process exited, code=exited, status=3/NOTIMPLEMENTED")
        << QStringLiteral("2026-12-31T09:50:12+0300 kassa02 systemd[1]: regime.service: Failed with result 'exit-code'.");
  journal.showText(lines.join(QLatin1Char('\n')));
  journal.resize(900, 520);
  journal.show();
  type_text(journal.searchField(), QStringLiteral("ERROR"));
  journal.findPrevious();
  QApplication::processEvents();
  // One highlight for each of the five error lines; stepping to a match must not add another.
  EXPECT_EQ(journal.textArea()->extraSelections().size(), 5);
  EXPECT_TRUE(journal.grab().save(dir + "/journal.png"));
  journal.close();
}

}  // namespace
