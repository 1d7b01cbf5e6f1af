#include "core/ui.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <exception>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/console.h"

namespace tavrix {

namespace {

// Lives on the UI thread for the whole process; carries posted callables.
QObject* g_dispatcher = nullptr;

// The window that bounds the life of posted callables. A callable remembers
// the lifetime it was posted under and does nothing once that has ended.
struct Lifetime {
  QPointer<QObject> window;
};
std::mutex g_life_mu;
std::shared_ptr<Lifetime> g_life;
bool g_life_ever = false;

std::mutex g_workers_mu;
std::condition_variable g_workers_cv;
int g_workers = 0;

}  // namespace

void install_ui_dispatcher(QObject* main_window) {
  if (!g_dispatcher && main_window) {
    g_dispatcher = new QObject();
    if (qApp) g_dispatcher->moveToThread(qApp->thread());
  }
  std::lock_guard lock(g_life_mu);
  if (main_window) {
    g_life = std::make_shared<Lifetime>();
    g_life->window = main_window;
    g_life_ever = true;
  } else {
    g_life.reset();
  }
}

void post_to_ui(std::function<void()> fn) {
  std::weak_ptr<Lifetime> life;
  bool bounded;
  {
    std::lock_guard lock(g_life_mu);
    life = g_life;
    bounded = g_life_ever;
  }
  QObject* ctx = g_dispatcher ? g_dispatcher : static_cast<QObject*>(qApp);
  if (!ctx) return;
  QMetaObject::invokeMethod(
      ctx,
      [fn = std::move(fn), life, bounded]() {
        // Once the main window is gone nothing may touch the UI any more.
        if (bounded) {
          auto l = life.lock();
          if (!l || l->window.isNull()) return;
        }
        run_contained("post_to_ui", fn);
      },
      Qt::QueuedConnection);
}

bool wait_for_workers(std::chrono::milliseconds limit) {
  std::unique_lock lock(g_workers_mu);
  return g_workers_cv.wait_for(lock, limit, [] { return g_workers == 0; });
}

void run_contained(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    _safe_print(std::string("Необработанная ошибка (") + where + "): " + e.what());
  } catch (...) {
    _safe_print(std::string("Необработанная ошибка (") + where + ")");
  }
}

void start_worker(const char* name, std::function<void()> fn) {
  {
    std::lock_guard lock(g_workers_mu);
    ++g_workers;
  }
  std::thread([name, fn = std::move(fn)]() {
    run_contained(name, fn);
    std::lock_guard lock(g_workers_mu);
    if (--g_workers == 0) g_workers_cv.notify_all();
  }).detach();
}

}  // namespace tavrix
