// Tavrix: a desktop tool for administrators of the marking system's local
// module on Ubuntu servers.
#include <QIcon>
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
  tavrix::install_qt_translations(qapp);
  // The window names the menu entry it belongs to (Wayland app id) and shows
  // the same icon, also when started from the build tree.
  QGuiApplication::setDesktopFileName(QStringLiteral("tavrix"));
  QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/tavrix/tavrix.png")));
  tavrix::MainWindow window;
  // Closing the main window ends the program even while a log window is open.
  tavrix::quit_when_closed(&window);
  tavrix::App app(window, data_dir, tavrix::make_system_secret_store());
  window.show();
  const int rc = qapp.exec();

  // Secrets saved just before closing are still on their way to the
  // credential store: they are given a few seconds to get there.
  app.credentials->settle_for(std::chrono::seconds(5));
  // Workers are abandoned, never waited for: leave at once.
  std::fflush(stdout);
  std::_Exit(rc);
}
