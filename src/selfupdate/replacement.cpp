#include "selfupdate/replacement.h"

#include <openssl/evp.h>

#include "platform/files.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>
// POSIX leaves declaring this variable to the program. It is handed to posix_spawn so that the
// script, and the program it starts, get the current environment.
extern char** environ;
#endif

namespace tavrix {

namespace {

std::filesystem::path with_suffix(const std::filesystem::path& exe, const char* suffix) {
  std::filesystem::path p = exe;
  // += appends to the name without a separator and keeps the extension: "app.exe" becomes
  // "app.exe.new". Staying in the same directory lets the final move be a plain rename.
  p += suffix;
  return p;
}

// The last line gets its terminator too, so the result can be written to the file unchanged.
std::string join_lines(std::initializer_list<const char*> lines, const char* eol) {
  std::string out;
  for (const char* l : lines) {
    out += l;
    out += eol;
  }
  return out;
}

}  // namespace

std::filesystem::path update_download_path(const std::filesystem::path& exe) {
  return with_suffix(exe, ".new");
}

std::filesystem::path updater_script_path(const std::filesystem::path& exe) {
#ifdef _WIN32
  return with_suffix(exe, ".update.bat");
#else
  return with_suffix(exe, ".update.sh");
#endif
}

// Windows does not let a running executable be overwritten, so the move fails while the program
// lives and is tried again after each pause. %~1 strips the quotes of an argument, which is why
// each later use adds its own. The empty "" after start is the window title; without it the quoted
// path would be taken for the title.
std::string windows_updater_script() {
  return join_lines({"@echo off",
                     "setlocal",
                     "set \"TARGET=%~1\"",
                     "set \"NEW=%~2\"",
                     ":wait",
                     "timeout /t 1 /nobreak >nul",
                     "move /Y \"%NEW%\" \"%TARGET%\" >nul 2>&1",
                     "if errorlevel 1 goto wait",
                     "start \"\" \"%TARGET%\"",
                     "del \"%~f0\"",
                     "endlocal"},
                    "\r\n");
}

// chmod must come before the launch, as a freshly downloaded file may lack the execute bit. The
// launch goes to the background so that the script can go on to remove itself without waiting for
// the program to end.
std::string posix_updater_script() {
  return join_lines({"#!/bin/sh",
                     "TARGET=\"$1\"",
                     "NEW=\"$2\"",
                     "while ! mv -f \"$NEW\" \"$TARGET\" 2>/dev/null; do sleep 1; done",
                     "chmod +x \"$TARGET\"",
                     "\"$TARGET\" &",
                     "rm -f \"$0\""},
                    "\n");
}

std::string updater_script() {
#ifdef _WIN32
  return windows_updater_script();
#else
  return posix_updater_script();
#endif
}

std::string sha256_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("не удалось прочитать файл " + path_to_utf8(file));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    throw std::runtime_error("SHA-256 недоступен");
  std::vector<char> buf(kUpdateChunkBytes);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const std::streamsize got = in.gcount();
    if (got > 0) EVP_DigestUpdate(ctx.get(), buf.data(), static_cast<size_t>(got));
  }
  if (in.bad()) throw std::runtime_error("не удалось прочитать файл " + path_to_utf8(file));
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), md, &len);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[md[i] >> 4];
    out += hex[md[i] & 0xF];
  }
  return out;
}

std::optional<std::string> check_download(const std::filesystem::path& file,
                                          const std::string& expected_sha256) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(file, ec);
  if (ec) return "не удалось прочитать файл " + path_to_utf8(file) + ": " + ec.message();
  if (size < kMinUpdateBytes) return "подозрительно маленький файл: " + std::to_string(size) + " байт";
#ifdef _WIN32
  {
    std::ifstream in(file, std::ios::binary);
    char head[2] = {0, 0};
    in.read(head, 2);
    if (in.gcount() != 2 || head[0] != 'M' || head[1] != 'Z')
      return std::string("скачанный файл не является исполняемым (.exe)");
  }
#endif
  if (sha256_file(file) != expected_sha256)
    return std::string("контрольная сумма скачанного файла не совпадает с указанной в version.json");
  return std::nullopt;
}

#ifdef _WIN32

std::optional<std::string> start_updater(const std::filesystem::path& script,
                                         const std::filesystem::path& exe,
                                         const std::filesystem::path& new_file) {
  // The command processor from the system folder, never one found first in
  // the working directory or on PATH.
  wchar_t sysdir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sysdir, MAX_PATH);
  // Zero means the call failed. When the buffer is too small the result is the size needed, not
  // the length written, so a value of MAX_PATH or more means `sysdir` holds no usable path.
  if (n == 0 || n >= MAX_PATH) return std::string("не найден системный каталог Windows");
  std::wstring cmd = std::wstring(sysdir) + L"\\cmd.exe";
  // cmd /c drops the first and the last quote of its command when it holds
  // more than two: the outer pair keeps each path's own quotes intact.
  std::wstring line = L"\"" + cmd + L"\" /c \"\"" + script.wstring() + L"\" \"" + exe.wstring() +
                      L"\" \"" + new_file.wstring() + L"\"\"";
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line it is given, so it gets a writable,
  // null-terminated copy.
  std::vector<wchar_t> buf(line.begin(), line.end());
  buf.push_back(L'\0');
  if (!CreateProcessW(cmd.c_str(), buf.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr,
                      nullptr, &si, &pi))
    return "не удалось запустить сценарий обновления (код " + std::to_string(GetLastError()) + ")";
  // Closing the handles merely gives up this process's references; the updater keeps running.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return std::nullopt;
}

#else

std::optional<std::string> start_updater(const std::filesystem::path& script,
                                         const std::filesystem::path& exe,
                                         const std::filesystem::path& new_file) {
  const std::string sh = "/bin/sh";
  std::string a0 = "sh", a1 = script.string(), a2 = exe.string(), a3 = new_file.string();
  // The script sees its own path as $0, which it needs to delete itself, then the target as $1 and
  // the new file as $2. Since sh reads it as an argument, the script needs no execute bit. The
  // strings behind these pointers must live until posix_spawn returns.
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Sockets and files of the program must not stay open in the updater.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
#ifdef POSIX_SPAWN_SETSID
  flags |= POSIX_SPAWN_SETSID;  // its own session: it outlives the program
#endif
  // The signal mask and default set below take effect through these flags; without them
  // posix_spawn would ignore both.
  posix_spawnattr_setflags(&attr, flags);
  // The program ignores SIGPIPE; an ignored signal would stay ignored
  // through exec in the script and in the new program it starts.
  sigset_t none, reset;
  sigemptyset(&none);
  sigemptyset(&reset);
  for (int sig : {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaddset(&reset, sig);
  // A blocked signal also survives exec, so the child starts with an empty mask whatever the
  // calling thread has blocked.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &reset);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, sh.c_str(), &actions, &attr, argv, environ);
  // Released before the result is examined, so success and failure both free them.
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so the text comes from `rc` and not from errno.
  if (rc != 0) return "не удалось запустить сценарий обновления: " + std::string(std::strerror(rc));
  // The program normally ends at once; when it does not, the script's exit
  // must not leave a zombie behind.
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child ends, so EINTR means trying again; another
    // error ends the loop. `pid` is captured by value because the function has usually returned by
    // then.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return std::nullopt;
}

#endif

}  // namespace tavrix
