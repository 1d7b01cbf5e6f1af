#include "core/console.h"

#include <cerrno>
#include <csignal>
#include <mutex>
#include <unistd.h>

namespace tavrix {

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

}  // namespace tavrix
