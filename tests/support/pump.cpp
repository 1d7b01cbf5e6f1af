#include "pump.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

namespace tavrix::test {

namespace {

void run_events(int ms) {
  if (ms > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
  else QCoreApplication::processEvents();
  // Objects a test's own call handed to deleteLater go too (as QTest::qWait
  // does): no event loop of the test's ever returns to delete them.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

bool pump_until(const std::function<bool()>& done, int ms) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return done();
    run_events(10);
    // Other threads (workers, stand-ins) get the processor between turns.
    QThread::msleep(2);
  }
  run_events(0);
  return true;
}

}  // namespace tavrix::test
