// Test entry point: a QApplication on the offscreen platform exists before
// any test runs, so widget tests and Qt-using units share one setup.
#include <QApplication>
#include <csignal>
#include <gtest/gtest.h>

#include "gui/application.h"

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  tavrix::ContainedApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
