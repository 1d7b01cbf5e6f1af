// Helper of bench/startup. Both sides start the same way (a QApplication on
// the platform the bench chose, one main window shown, the event loop) and
// report the first paint the same way: an application-wide event filter
// sees the first paint event of a widget of the main window, and the time
// is taken at the next turn of the event loop, once that whole repaint pass
// (the window and all its children) has been drawn. The time is counted
// from TAVRIX_BENCH_T0 (epoch seconds, set by the bench just before exec).
//   startup_driver bare    a QMainWindow with a QTabWidget and a label
//   startup_driver app     the program: data directory, Qt translations,
//                          App on the system credential store, as main()
//   startup_driver seed    like app, then waits until the credential store
//                          took every secret and exits (the first start)
// Prints "paint_ms <x>" and then idles until standard input ends.
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

#include "core/data_dir.h"
#include "core/ui.h"
#include "gui/app.h"
#include "gui/application.h"
#include "gui/main_window.h"
#include "gui/translations.h"

namespace {

double now_epoch_s() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* window) : window_(window) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!done_ && e->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window() == window_) {
        done_ = true;
        QTimer::singleShot(0, [] {
          const char* t0 = std::getenv("TAVRIX_BENCH_T0");
          const double ms = t0 ? (now_epoch_s() - std::atof(t0)) * 1000.0 : -1.0;
          std::printf("paint_ms %.3f\n", ms);
          std::fflush(stdout);
        });
      }
    }
    return false;
  }

 private:
  QWidget* window_;
  bool done_ = false;
};

// Ends the event loop when standard input reaches its end.
void quit_at_eof(QObject* parent) {
  auto* n = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, parent);
  QObject::connect(n, &QSocketNotifier::activated, parent, [n] {
    char buf[256];
    if (::read(STDIN_FILENO, buf, sizeof buf) <= 0) {
      n->setEnabled(false);
      QCoreApplication::quit();
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "bare" && mode != "app" && mode != "seed") {
    std::fprintf(stderr, "usage: startup_driver bare|app|seed\n");
    return 2;
  }
  std::filesystem::path data_dir;
  if (mode != "bare") data_dir = tavrix::get_data_dir();

  tavrix::ContainedApplication qapp(argc, argv);
  std::unique_ptr<QMainWindow> window;
  if (mode == "bare") window = std::make_unique<QMainWindow>();
  else window = std::make_unique<tavrix::MainWindow>();
  QMainWindow& root = *window;
  FirstPaint paint(&root);
  qapp.installEventFilter(&paint);
  quit_at_eof(&root);

  std::unique_ptr<tavrix::App> app;
  if (mode == "bare") {
    root.setWindowTitle(QStringLiteral("Таврикс"));
    root.resize(1250, 700);
    auto* tabs = new QTabWidget(&root);
    tabs->addTab(new QLabel(QStringLiteral("Готов")), QStringLiteral("🖥️ Серверы"));
    root.setCentralWidget(tabs);
  } else {
    tavrix::installQtTranslations(qapp);
    // Nothing leaves this machine: the release page is a closed loopback
    // port (the settings of the bench keep the start-up probe and update
    // check off).
    tavrix::Config config;
    config.lm_site = "https://127.0.0.1:9";
    app = std::make_unique<tavrix::App>(static_cast<tavrix::MainWindow&>(root), data_dir,
                                        tavrix::make_system_secret_store(), config);
    if (mode == "seed") {
      app->credentials->settle();
      std::printf("seeded %s\n", app->credentials->memory_only() ? "in memory only" : "in the store");
      std::fflush(stdout);
      _exit(app->credentials->memory_only() ? 1 : 0);
    }
  }
  root.show();
  const int rc = qapp.exec();
  std::fflush(stdout);
  _exit(rc);
}
