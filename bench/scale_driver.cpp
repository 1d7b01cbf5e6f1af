// Helper of bench/scale: the program's main window over a large server list,
// on the platform the bench chose, with the system credential store.
//   scale_driver seed   the first start over a list whose secrets are still
//                       in servers.json: waits until the store took them
//                       all; prints "seed_ms <x>" (from App's start) and exits
//   scale_driver app    a later start: prints, one line each,
//                         paint_ms <x>    exec to the first paint (TAVRIX_BENCH_T0)
//                         secrets_ms <x>  exec to every record holding its secrets
//                         save_ms <x>     one save of the list on the UI thread
//                                         once the secrets are held and the store
//                                         has finished the start-up's work
//                                         (median of 5)
//                         pagedown_ms <x> one Page Down in the servers table with
//                                         its repaint (median of 10)
//                         rss_mb <x>      resident memory after those
//                         cpu_pct <x>     with TAVRIX_BENCH_IDLE_S set: process CPU
//                                         over that many seconds idle, once the
//                                         credential store has nothing left to do
//                       and exits.
#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "core/data_dir.h"
#include "core/ui.h"
#include "gui/app.h"
#include "gui/application.h"
#include "gui/main_window.h"
#include "gui/servers_tab.h"
#include "gui/translations.h"

namespace {

double now_epoch_s() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

double since_t0_ms() {
  const char* t0 = std::getenv("TAVRIX_BENCH_T0");
  return t0 ? (now_epoch_s() - std::atof(t0)) * 1000.0 : -1.0;
}

void say(const char* key, double value) {
  std::printf("%s %.3f\n", key, value);
  std::fflush(stdout);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double cpu_s() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double rss_mb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}

class FirstPaint : public QObject {
 public:
  FirstPaint(QWidget* window, std::function<void()> then) : window_(window), then_(std::move(then)) {}
  bool eventFilter(QObject* o, QEvent* e) override {
    if (!done_ && e->type() == QEvent::Paint) {
      auto* w = qobject_cast<QWidget*>(o);
      if (w && w->window() == window_) {
        done_ = true;
        QTimer::singleShot(0, [this] {
          say("paint_ms", since_t0_ms());
          then_();
        });
      }
    }
    return false;
  }

 private:
  QWidget* window_;
  std::function<void()> then_;
  bool done_ = false;
};

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode != "app" && mode != "seed") {
    std::fprintf(stderr, "usage: scale_driver app|seed\n");
    return 2;
  }
  const std::filesystem::path data_dir = tavrix::get_data_dir();
  tavrix::ContainedApplication qapp(argc, argv);
  tavrix::MainWindow window;
  tavrix::installQtTranslations(qapp);
  tavrix::Config config;
  config.lm_site = "https://127.0.0.1:9";
  const auto start = Clock::now();
  auto app = std::make_unique<tavrix::App>(window, data_dir, tavrix::make_system_secret_store(), config);
  if (mode == "seed") {
    app->credentials->settle();
    say("seed_ms", ms_since(start));
    _exit(app->credentials->memory_only() ? 1 : 0);
  }

  auto after_paint = [&] {
    // The secrets: every record's gate open (workers wait on it).
    QTimer::singleShot(0, [&] {
      for (const auto& s : app->servers->list()) s->wait_secrets();
      say("secrets_ms", since_t0_ms());
      // Held: the store has done the start-up's work (the clean-up after
      // the first save) and the window is alone.
      app->credentials->settle();
      std::vector<double> saves;
      for (int i = 0; i < 5; ++i) {
        app->servers->list().front()->set_comment("bench " + std::to_string(i));
        const auto t = Clock::now();
        app->servers->save();
        saves.push_back(ms_since(t));
      }
      say("save_ms", median(saves));
      // The servers table: the tab's item view with the most rows.
      QAbstractItemView* view = nullptr;
      for (auto* v : window.serversTab()->findChildren<QAbstractItemView*>())
        if (v->model() && (!view || v->model()->rowCount() > view->model()->rowCount())) view = v;
      std::vector<double> pages;
      if (view) {
        view->setFocus();
        view->setCurrentIndex(view->model()->index(0, 0));
        QApplication::processEvents();
        for (int i = 0; i < 10; ++i) {
          const auto t = Clock::now();
          QKeyEvent press(QEvent::KeyPress, Qt::Key_PageDown, Qt::NoModifier);
          QApplication::sendEvent(view, &press);
          view->viewport()->repaint();
          QApplication::processEvents();
          pages.push_back(ms_since(t));
        }
      }
      say("pagedown_ms", median(pages));
      say("rss_mb", rss_mb());
      const char* idle = std::getenv("TAVRIX_BENCH_IDLE_S");
      const int idle_s = idle ? std::atoi(idle) : 0;
      if (idle_s <= 0) _exit(0);
      app->credentials->settle();
      const double c0 = cpu_s();
      QTimer::singleShot(idle_s * 1000, [c0, idle_s] {
        say("cpu_pct", (cpu_s() - c0) / idle_s * 100.0);
        _exit(0);
      });
    });
  };
  FirstPaint paint(&window, after_paint);
  qapp.installEventFilter(&paint);
  window.show();
  const int rc = qapp.exec();
  _exit(rc);
}
