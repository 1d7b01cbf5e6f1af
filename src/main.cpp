// Tavrix: a desktop tool for administrators of the marking system's local
// module on Ubuntu servers.
#include <QMainWindow>
#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "core/data_dir.h"
#include "gui/app.h"
#include "gui/translations.h"
#include "core/ui.h"

int main(int argc, char** argv) {
  // A broken console or a closed SSH channel must never end the program.
  std::signal(SIGPIPE, SIG_IGN);
  const auto data_dir = tavrix::get_data_dir();

  tavrix::ContainedApplication qapp(argc, argv);
  tavrix::install_qt_translations(qapp);
  QMainWindow root;
  // Closing the main window ends the program even while a log window is open.
  tavrix::quit_when_closed(&root);
  tavrix::App app(&root, data_dir, tavrix::make_system_secret_store());
  root.show();
  const int rc = qapp.exec();

  // Workers are abandoned, never waited for: leave at once.
  std::fflush(stdout);
  _exit(rc);
}
