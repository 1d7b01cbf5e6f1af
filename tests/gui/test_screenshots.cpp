// Pictures of the window for a person to look at: set TAVRIX_SCREENSHOT_DIR
// to a folder and the three tabs and the editor are saved there as PNG.
#include <QDir>

#include "gui/edit_server_dialog.h"
#include "gui/servers_table.h"
#include "gui/translations.h"
#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;

namespace {

class Screenshots : public AppFixture {};

TEST_F(Screenshots, TabsAndEditor) {
  // Without a folder to keep them in, the pictures are still taken (and
  // their saving checked) in the test's own scratch folder.
  QString dir = qEnvironmentVariable("TAVRIX_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QString::fromStdString((dir_.path() / "screens").string());
  QDir().mkpath(dir);
  add_record("Склад Москва", "127.0.0.70", 22, "root");
  add_record("Магазин 12", "127.0.0.71", 2222, "admin");
  add_record("Офис", "127.0.0.72", 22, "оператор");
  add_record("Новый", "127.0.0.73", 22, "user");
  app().status_cache.put("127.0.0.70", Json{{"online", true}, {"version", "2.6.0-848"}, {"inn", "7707083893"}, {"internet", true}});
  app().status_cache.put("127.0.0.71", Json{{"online", true}, {"version", "Не установлен"}, {"inn", "—"}, {"internet", false}});
  app().status_cache.put("127.0.0.72", Json{{"online", false}, {"version", "Ошибка"}, {"inn", ""}, {"internet", false}});
  app().latest_lm_info.set({"2.6.0-848", ""});
  app().refresh_status();
  root_->resize(1250, 700);
  QApplication::processEvents();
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
  full.copy(0, 0, 420, 32).scaled(1260, 96).save(dir + "/zoom_tabs.png");
  full.copy(root_->width() - 360, 110, 360, 100).scaled(1080, 300).save(dir + "/zoom_cells.png");
  full.copy(0, root_->height() - 70, 700, 40).scaled(1400, 80).save(dir + "/zoom_buttons.png");
  // With its two actions, as the servers tab opens it.
  EditServerDialog dlg(root_, app().servers->list()[0], window_of(app()).prompts(),
                       EditorActions{[](const ServerPtr&, QWidget*) {}, [](const ServerPtr&, QPushButton*) {},
                                     [](const ServerPtr&, QWidget*) {}});
  dlg.dialog()->show();
  QApplication::processEvents();
  EXPECT_TRUE(dlg.dialog()->grab().save(dir + "/editor.png"));
  dlg.dialog()->hide();

  // The help box and the delete question, as the user sees them (with Qt's
  // Russian button texts).
  install_qt_translations(*qApp);
  const auto grab_box = [&](const QString& file) {
    return [file](QWidget* m) {
      QApplication::processEvents();
      m->grab().save(file);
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
  EXPECT_EQ(app().servers->list().size(), 4u);

  // A full table: twelve rows fit, more rows stay out of sight.
  for (int i = 0; i < 10; ++i) add_record("Касса " + std::to_string(i + 1), "127.0.2." + std::to_string(i));
  app().refresh_status();
  QApplication::processEvents();
  EXPECT_TRUE(root_->grab().save(dir + "/tab_servers_full.png"));
}

}  // namespace
