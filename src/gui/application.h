// The program's QApplication and what main() needs around it.
#pragma once

#include <QApplication>

class QWidget;

namespace tavrix {

// A QApplication whose event delivery writes an escaping failure to the
// console instead of ending the program: the window stays usable.
class ContainedApplication : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override;
};

// Ends the event loop when `main_window` is closed, whatever other windows
// (an installation's log window, say) are still open. For the program's
// main(): the process then exits at once.
void quitWhenClosed(QWidget* main_window);

}  // namespace tavrix
