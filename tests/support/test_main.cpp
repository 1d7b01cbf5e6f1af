// Test entry point: a QApplication on the offscreen platform exists before
// any test runs, so widget tests and Qt-using units share one setup.
#include <QApplication>
#include <QFont>
#include <csignal>
#include <gtest/gtest.h>

#include "gui/application.h"

#ifdef _WIN32
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {
// A crashing test program ends at once with the exception's code, never
// waiting in a debugger (Wine starts its own on an unhandled exception).
// The frames are printed as module+offset, for addr2line.
void print_frame(void* address) {
  HMODULE module = nullptr;
  wchar_t name[MAX_PATH] = L"?";
  if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCWSTR>(address), &module))
    GetModuleFileNameW(module, name, MAX_PATH);
  std::fprintf(stderr, "  %ls+0x%llx\n", name,
               static_cast<unsigned long long>(static_cast<char*>(address) - reinterpret_cast<char*>(module)));
}

LONG WINAPI end_on_crash(EXCEPTION_POINTERS* e) {
  std::fprintf(stderr, "unhandled exception 0x%08lx at %p\n", e->ExceptionRecord->ExceptionCode,
               e->ExceptionRecord->ExceptionAddress);
  print_frame(e->ExceptionRecord->ExceptionAddress);
  void* frames[48];
  const USHORT n = CaptureStackBackTrace(0, 48, frames, nullptr);
  for (USHORT i = 0; i < n; ++i) print_frame(frames[i]);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), e->ExceptionRecord->ExceptionCode);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Qt's offscreen platform has no theme on Windows, so its widgets would get
// whatever font sorts first; they get the message font that Windows gives
// its programs, as the windows platform's theme does.
void use_the_windows_message_font() {
  if (QGuiApplication::platformName() != QLatin1String("offscreen")) return;
  NONCLIENTMETRICSW m{};
  m.cbSize = sizeof m;
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof m, &m, 0)) return;
  QString face = QString::fromWCharArray(m.lfMessageFont.lfFaceName);
  // "MS Shell Dlg" and its kind are names that Windows' font substitutes
  // turn into an installed font.
  wchar_t real[LF_FACESIZE] = {};
  DWORD size = sizeof real;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion\\FontSubstitutes",
                   m.lfMessageFont.lfFaceName, RRF_RT_REG_SZ, nullptr, real, &size) == ERROR_SUCCESS)
    face = QString::fromWCharArray(real).section(QLatin1Char(','), 0, 0);
  QFont font(face);
  if (m.lfMessageFont.lfHeight != 0) font.setPointSizeF(std::abs(m.lfMessageFont.lfHeight) * 72.0 / 96.0);
  QApplication::setFont(font);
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
#ifdef _WIN32
  use_the_windows_message_font();
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
