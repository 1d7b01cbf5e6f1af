// Tavrix: a desktop tool for administrators of the marking system's local
// module on Ubuntu servers.
#include <QIcon>
#include <QMessageBox>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/console.h"
#include "core/data_dir.h"
#include "gui/app.h"
#include "gui/application.h"
#include "gui/main_window.h"
#include "gui/single_instance.h"
#include "gui/translations.h"

int main(int argc, char** argv) {
#ifdef _WIN32
  // Diagnostics reach the command prompt the program was started from.
  tavrix::attach_parent_console();
#else
  // A broken console or a closed SSH channel must never end the program.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  const auto data_dir = tavrix::get_data_dir();

  tavrix::ContainedApplication qapp(argc, argv);
  tavrix::installQtTranslations(qapp);
  // The window names the menu entry it belongs to (Wayland app id) and shows
  // the same icon, also when started from the build tree.
  QGuiApplication::setDesktopFileName(QStringLiteral("tavrix"));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/tavrix/tavrix.png")));

  // One program per data folder: a second start shows the first one's window.
  tavrix::InstanceGuard instance(data_dir);
  const QString folder = QString::fromStdU16String(data_dir.u16string());
  switch (instance.role()) {
    case tavrix::InstanceGuard::Role::Raised:
      tavrix::safe_print("Таврикс уже запущен с папкой данных " + folder.toStdString() +
                         ": показано его окно");
      std::fflush(stdout);
      _exit(0);
    case tavrix::InstanceGuard::Role::Unanswered:
      QMessageBox::warning(nullptr, QStringLiteral("Таврикс"),
                           QStringLiteral("Таврикс уже запущен с папкой данных %1, но не отвечает.\n"
                                          "Второе окно с теми же данными не открыто: изменения одного "
                                          "из окон были бы потеряны. Закройте первую копию программы "
                                          "и запустите её снова.")
                               .arg(folder));
      std::fflush(stdout);
      _exit(1);
    case tavrix::InstanceGuard::Role::Unguarded:
      tavrix::safe_print("Внимание: папка данных " + folder.toStdString() +
                         " не заблокирована для других копий программы (" + instance.reason().toStdString() +
                         ")");
      break;
    case tavrix::InstanceGuard::Role::First:
      break;
  }

  tavrix::MainWindow window;
  // Closing the main window ends the program even while a log window is open.
  tavrix::quitWhenClosed(&window);
  tavrix::App app(window, data_dir, tavrix::make_system_secret_store());
  window.show();
  QObject::connect(&instance, &tavrix::InstanceGuard::raiseRequested, &window,
                   [&window] { tavrix::bringToFront(&window); });
  instance.serve(&window);
  const int rc = qapp.exec();

  // Secrets saved just before closing are still on their way to the
  // credential store: they are given a few seconds to get there.
  app.credentials->settle_for(std::chrono::seconds(5));
  // The next start may take the folder at once.
  instance.release();
  // Workers are abandoned, never waited for: leave at once.
  std::fflush(stdout);
  std::_Exit(rc);
}
