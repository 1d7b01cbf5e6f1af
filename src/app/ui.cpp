/*
 * Carries callables between threads and stops their exceptions at the boundary, printing them
 * instead. Work goes out through start_worker and comes back through post_to_ui, which queues it
 * on a dispatcher object living on the UI thread. Both run it inside run_contained, and
 * ContainedApplication does the same for exceptions thrown by event handlers. The dispatcher and
 * the main window are shared state set by install_ui_dispatcher.
 */
#include "app/ui.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <exception>
#include <thread>

#include "app/console.h"

namespace tavrix {

namespace {

// Lives on the UI thread for the whole process; carries posted callables.
QObject* g_dispatcher = nullptr;
QPointer<QWidget> g_window;
// Tells "no window was ever installed" from "the window was destroyed", since g_window is null in
// both cases.
bool g_window_installed = false;

}  // namespace

void install_ui_dispatcher(QWidget* main_window) {
  if (!g_dispatcher) {
    g_dispatcher = new QObject();
    // A queued call runs on the thread its context object belongs to, so the dispatcher must
    // belong to the application's thread.
    if (qApp) g_dispatcher->moveToThread(qApp->thread());
  }
  g_window = main_window;
  g_window_installed = main_window != nullptr;
}

void post_to_ui(std::function<void()> fn) {
  QObject* ctx = g_dispatcher ? g_dispatcher : static_cast<QObject*>(qApp);
  // With neither a dispatcher nor an application the callable is dropped without running.
  if (!ctx) return;
  QMetaObject::invokeMethod(
      ctx,
      [fn = std::move(fn)]() {
        // Once the main window is gone nothing may touch the UI any more.
        if (g_window_installed && g_window.isNull()) return;
        run_contained("post_to_ui", fn);
      },
      Qt::QueuedConnection);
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
  // Nothing joins the thread, so whatever fn captures must stay valid until it ends. The name is
  // kept as a bare pointer and must live as long. An exception leaving a thread function would
  // terminate the process.
  std::thread([name, fn = std::move(fn)]() { run_contained(name, fn); }).detach();
}

bool ContainedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    _safe_print(std::string("Необработанная ошибка (UI): ") + e.what());
  } catch (...) {
    _safe_print("Необработанная ошибка (UI)");
  }
  // An event whose handler threw is reported as not handled.
  return false;
}

namespace {

class QtPrompts final : public Prompts {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::critical(parent, title, text);
  }
  void warning(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::warning(parent, title, text);
  }
  void info(QWidget* parent, const QString& title, const QString& text) override {
    QMessageBox::information(parent, title, text);
  }
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::Yes) == QMessageBox::Yes;
  }
};

}  // namespace

Prompts& qt_prompts() {
  static QtPrompts p;
  return p;
}

}  // namespace tavrix
