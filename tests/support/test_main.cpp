// Test entry point: a QApplication on the offscreen platform exists before
// any test runs, so widget tests and Qt-using units share one setup.
#include <QApplication>
#include <csignal>
#include <gtest/gtest.h>

#include "gui/application.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>

namespace {
// A crashing test program ends at once with the exception's code, never
// waiting in a debugger (Wine starts its own on an unhandled exception).
LONG WINAPI end_on_crash(EXCEPTION_POINTERS* e) {
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n", e->ExceptionRecord->ExceptionCode,
               e->ExceptionRecord->ExceptionAddress);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(end_on_crash);
#endif
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
  tavrix::ContainedApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
