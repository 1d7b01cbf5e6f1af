#include "core/console.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string>

#ifdef _WIN32
#include <windows.h>

#include "platform/files.h"
#else
#include <unistd.h>
#endif

namespace tavrix {

#ifdef _WIN32

namespace {

bool usable(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

void attach_parent_console() {
  const bool out_ok = usable(GetStdHandle(STD_OUTPUT_HANDLE));
  const bool err_ok = usable(GetStdHandle(STD_ERROR_HANDLE));
  if (out_ok && err_ok) return;  // redirected: leave it so
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;  // started from the desktop
  // The C runtime's streams and the standard handles both lead to the
  // console now; a stream that was redirected keeps its target.
  if (!out_ok) {
    if (std::FILE* f = std::freopen("CONOUT$", "w", stdout)) std::setbuf(f, nullptr);  // unbuffered
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (usable(h)) SetStdHandle(STD_OUTPUT_HANDLE, h);
  }
  if (!err_ok) {
    if (std::FILE* f = std::freopen("CONOUT$", "w", stderr)) std::setbuf(f, nullptr);
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (usable(h)) SetStdHandle(STD_ERROR_HANDLE, h);
  }
}

void safe_print(std::string_view msg) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  try {
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!usable(h)) return;
    const std::string line = std::string(msg) + "\n";
    DWORD mode = 0;
    if (GetConsoleMode(h, &mode)) {
      // A console shows UTF-16 whatever its code page.
      const std::wstring wide = utf8_to_wide(line);
      DWORD written = 0;
      WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
      return;
    }
    // A file or a pipe gets the UTF-8 bytes.
    const char* p = line.data();
    size_t n = line.size();
    while (n > 0) {
      DWORD w = 0;
      if (!WriteFile(h, p, static_cast<DWORD>(n), &w, nullptr) || w == 0) return;
      p += w;
      n -= w;
    }
  } catch (...) {
  }
}

#else

void attach_parent_console() {}

void safe_print(std::string_view msg) {
  static std::mutex mu;
  std::lock_guard lock(mu);
  // write(2) on a closed descriptor or a broken pipe just fails; SIGPIPE is
  // ignored process-wide at start-up, so nothing here can end the program.
  auto put = [](const char* p, size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(STDOUT_FILENO, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        return;
      }
      p += w;
      n -= static_cast<size_t>(w);
    }
  };
  try {
    put(msg.data(), msg.size());
    put("\n", 1);
  } catch (...) {
  }
}

#endif

}  // namespace tavrix
