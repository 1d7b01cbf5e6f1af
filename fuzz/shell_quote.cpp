// Quoted text goes through a real bash and comes back exactly as it was.
// One bash reads every command of the run, so each input costs a pipe round
// trip, not a process.
#include <csignal>
#include <optional>
#include <string>

#include <spawn.h>
#include <sys/wait.h>

#include "fuzz_util.h"
#include "remote/shell_quote.h"

extern char** environ;

using namespace tavrix;

namespace {

int g_to_bash = -1;
FILE* g_from_bash = nullptr;
pid_t g_bash = -1;

void start_bash() {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  char* argv[] = {const_cast<char*>("bash"), const_cast<char*>("--norc"), const_cast<char*>("--noprofile"),
                  nullptr};
  if (posix_spawnp(&g_bash, "bash", &fa, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  g_to_bash = in[1];
  g_from_bash = ::fdopen(out[0], "r");
  std::signal(SIGPIPE, SIG_IGN);
}

bool write_all(const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = ::write(g_to_bash, s.data() + done, s.size() - done);
    if (n <= 0) return false;  // bash ended
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  start_bash();
  return 0;
}

// What bash prints for the quoted text, or nullopt when the bash ended.
std::optional<std::string> echo_through_bash(const std::string& text) {
  if (!write_all("printf '%s\\0' " + shell_quote(text) + "\n")) return std::nullopt;
  std::string back;
  for (int c; (c = std::fgetc(g_from_bash)) != 0;) {
    if (c == EOF) return std::nullopt;
    back += static_cast<char>(c);
  }
  return back;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A command line cannot hold a NUL; every other byte may appear.
  std::string text;
  for (size_t i = 0; i < size; ++i)
    if (data[i] != 0) text += static_cast<char>(data[i]);
  auto back = echo_through_bash(text);
  if (!back) {
    // The long-running bash went away (it happens, rarely, between inputs):
    // the input counts only if a fresh bash cannot take it either.
    int status = 0;
    ::waitpid(g_bash, &status, 0);
    std::fprintf(stderr, "bash ended (status %d, signal %d); trying a fresh one\n",
                 WIFEXITED(status) ? WEXITSTATUS(status) : -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    std::fclose(g_from_bash);
    ::close(g_to_bash);
    start_bash();
    back = echo_through_bash(text);
  }
  if (!back || *back != text) std::abort();
  return 0;
}
