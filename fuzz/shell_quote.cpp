// Quoted text goes through a real bash and comes back exactly as it was, in
// both forms of quoting (always quoted, quoted only where needed) and nested
// as the installer's command line nests them: a word quoted inside a command
// that is quoted again for `bash -c`. One bash reads every command of the
// run, so each input costs a pipe round trip, not a process.
//
// The installer's whole command line, with the input as the package path,
// is also split by the POSIX rules for single quotes: its words must be the
// expected ones and the path must come back as exactly one word.
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "fuzz_util.h"
#include "package_lifecycle/installation_run.h"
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

namespace {

// What bash prints for one command line (each printed word ends in a NUL),
// or nullopt when the bash ended.
std::optional<std::vector<std::string>> run_in_bash(const std::string& line, size_t words) {
  if (!write_all(line + "\n")) return std::nullopt;
  std::vector<std::string> back(words);
  for (std::string& w : back)
    for (int c; (c = std::fgetc(g_from_bash)) != 0;) {
      if (c == EOF) return std::nullopt;
      w += static_cast<char>(c);
    }
  return back;
}

// The text quoted each way; the last one is a quoted word inside a command
// quoted as one word again, read by `eval` as `bash -c` reads its argument.
std::optional<std::vector<std::string>> echo_through_bash(const std::string& text) {
  const std::string nested = "printf '%s\\0' " + shell_word(text);
  return run_in_bash("printf '%s\\0' " + shell_quote(text) + " " + shell_word(text) + "; eval " +
                         shell_word(nested),
                     3);
}

// The words of a command line by the POSIX rules, for the forms quoting
// here makes: plain characters, '…' (everything literal up to the next
// single quote) and "…" holding nothing the shell expands. A bare ";" ends
// a command and is a word of its own. nullopt for anything else: an
// unquoted special character, a quote left open.
std::optional<std::vector<std::string>> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == ' ' || c == ';') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
      if (c == ';') words.emplace_back(";");
    } else if (c == '\'') {
      const size_t end = line.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word += line.substr(i + 1, end - i - 1);
      in_word = true;
      i = end;
    } else if (c == '"') {
      const size_t end = line.find('"', i + 1);
      if (end == std::string::npos) return std::nullopt;
      const std::string inside = line.substr(i + 1, end - i - 1);
      if (inside.find_first_of("$`\\") != std::string::npos) return std::nullopt;
      word += inside;
      in_word = true;
      i = end;
    } else if (shell_plain_char(c) || c == '$' || c == '?') {
      // "$?" stands only in the fixed "echo __APT_RC__:$?" parts.
      word += c;
      in_word = true;
    } else {
      return std::nullopt;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The installer's command line for `path`: its outer words are the runner's,
// and inside `bash -c` the package path is exactly one word, right after
// "apt-get install -y" and its lock option, followed by the end of that
// command.
void check_installer_command(const std::string& path, bool sudo, int lock_wait_s, const std::string& token) {
  const auto outer = split_words(installer_command(path, sudo, lock_wait_s, token));
  if (!outer) std::abort();
  std::vector<std::string> expected_head;
  if (sudo) expected_head = {"sudo", "-S"};
  size_t at = expected_head.size();
  if (outer->size() < at || !std::equal(expected_head.begin(), expected_head.end(), outer->begin())) std::abort();
  if (!token.empty()) {
    if (outer->size() < at + 6 || (*outer)[at] != "perl" || (*outer)[at + 4] != "env" ||
        (*outer)[at + 5] != std::string(kInstallerRunVariable) + "=" + token)
      std::abort();
    at += 6;
  }
  if (outer->size() != at + 3 || (*outer)[at] != "bash" || (*outer)[at + 1] != "-c") std::abort();
  const auto inner = split_words((*outer)[at + 2]);
  if (!inner) std::abort();
  for (size_t i = 0; i + 2 < inner->size(); ++i) {
    if ((*inner)[i] != "apt-get" || (*inner)[i + 1] != "install" || (*inner)[i + 2] != "-y") continue;
    size_t w = i + 3;
    if (lock_wait_s > 0) {
      if (w + 1 >= inner->size() || (*inner)[w] != "-o") std::abort();
      w += 2;
    }
    if (w + 1 >= inner->size() || (*inner)[w] != path || (*inner)[w + 1] != ";") std::abort();
    return;
  }
  std::abort();
}

}  // namespace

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
  if (!back || (*back)[0] != text || (*back)[1] != text || (*back)[2] != text) std::abort();
  // The input's length picks the command's variant.
  check_installer_command(text, size % 2 == 0, size % 3 == 0 ? 0 : 120, size % 5 == 0 ? "" : "0123abcd");
  return 0;
}
