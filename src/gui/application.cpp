#include "gui/application.h"

#include <QEvent>
#include <QWidget>
#include <exception>
#include <string>

#include "core/console.h"

namespace tavrix {

namespace {

class QuitOnClose final : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The main window has no closeEvent of its own, so its close is never
    // refused: the loop ends here instead of waiting for the last window.
    if (event->type() == QEvent::Close && watched == parent()) QCoreApplication::exit(0);
    return false;
  }
};

}  // namespace

void quitWhenClosed(QWidget* main_window) {
  main_window->installEventFilter(new QuitOnClose(main_window));
}

bool ContainedApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    safe_print(std::string("Необработанная ошибка (UI): ") + e.what());
  } catch (...) {
    safe_print("Необработанная ошибка (UI)");
  }
  return false;
}

}  // namespace tavrix
