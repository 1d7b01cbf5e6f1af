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
// Detached workers may still finish, and post, while the process exits:
// what they touch is never destroyed, so no static destructor can pull a
// mutex or condition variable from under them.
struct Shared {
  std::mutex life_mu;
  std::shared_ptr<Lifetime> life;
  bool life_ever = false;

  std::mutex workers_mu;
  std::condition_variable workers_cv;
  int workers = 0;
};
Shared& shared() {
  static Shared* s = new Shared();
  return *s;
}

}  // namespace

void install_ui_dispatcher(QObject* main_window) {
  if (!g_dispatcher && main_window) {
    g_dispatcher = new QObject();
    if (qApp) g_dispatcher->moveToThread(qApp->thread());
  }
  std::lock_guard lock(shared().life_mu);
  if (main_window) {
    shared().life = std::make_shared<Lifetime>();
    shared().life->window = main_window;
    shared().life_ever = true;
  } else {
    shared().life.reset();
  }
}

std::function<bool()> ui_lifetime() {
  std::weak_ptr<Lifetime> life;
  bool bounded;
  {
    std::lock_guard lock(shared().life_mu);
    life = shared().life;
    bounded = shared().life_ever;
  }
  if (!bounded) return [] { return true; };
  return [life] {
    auto l = life.lock();
    return l && !l->window.isNull();
  };
}

void post_to_ui(std::function<void()> fn) {
  std::function<bool()> alive = ui_lifetime();
  QObject* ctx = g_dispatcher ? g_dispatcher : static_cast<QObject*>(qApp);
  if (!ctx) return;
  QMetaObject::invokeMethod(
      ctx,
      [fn = std::move(fn), alive = std::move(alive)]() {
        // Once the main window is gone nothing may touch the UI any more.
        if (!alive()) return;
        run_contained("post_to_ui", fn);
      },
      Qt::QueuedConnection);
}

bool wait_for_workers(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared().workers_mu);
  return shared().workers_cv.wait_for(lock, limit, [] { return shared().workers == 0; });
}

void run_contained(const char* where, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    safe_print(std::string("Необработанная ошибка (") + where + "): " + e.what());
  } catch (...) {
    safe_print(std::string("Необработанная ошибка (") + where + ")");
  }
}

void start_worker(const char* name, std::function<void()> fn) {
  {
    std::lock_guard lock(shared().workers_mu);
    ++shared().workers;
  }
  std::thread([name, fn = std::move(fn)]() {
    run_contained(name, fn);
    Shared& sh = shared();
    std::lock_guard lock(sh.workers_mu);
    if (--sh.workers == 0) sh.workers_cv.notify_all();
  }).detach();
}

}  // namespace tavrix
