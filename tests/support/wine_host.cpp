/*
 * Lets a Windows test binary running under Wine start shell commands on the Linux host and collect
 * their exit status and output. Everything passes between the two sides through files in one
 * scratch folder, each named by its Unix path for the shell and its Windows path here. Capturing
 * output and checking for root are both built on the same command runner, while the process group
 * records are plain files written and removed directly.
 */
#include "wine_host.h"

#ifdef _WIN32

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavrix::test {
bool under_wine() {
  // Wine's ntdll exports wine_get_version and Windows' own does not; the answer is looked up once
  // and kept.
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}
}  // namespace tavrix::test

namespace tavrix::test::host {

namespace fs = std::filesystem;

namespace {

// Created on the first call and then shared by the whole process; the random part keeps a reused
// process id from landing in an older run's folder.
fs::path scratch() {
  static const fs::path dir = [] {
    std::random_device rd;
    fs::path d = fs::path(TAVRIX_TEST_BINARY_DIR) / "scratch" / "host" /
                 ("p" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(rd()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::wstring wide(const std::string& s) {
  // MultiByteToWideChar fails on a length of 0, so empty text returns early.
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Returns an empty path when no session folder is set, which turns remember_group and forget_group
// into no-ops.
fs::path session_file(int pgid) {
  const char* session = std::getenv("TAVRIX_WINE_SESSION");
  if (!session || !*session) return {};
  return windows_path(session) / (std::to_string(pgid) + ".pgid");
}

}  // namespace

std::string unix_path(const fs::path& p) {
  const std::u8string given = p.generic_u8string();
  std::string s(given.begin(), given.end());
  // A leading slash is tested before fs::absolute, which would put the current drive in front.
  // Relative paths resolve against the working directory; one on another drive, such as C:/x,
  // throws.
  if (s.empty() || s[0] != '/') {
    const std::u8string full = fs::absolute(p).generic_u8string();
    s.assign(full.begin(), full.end());
    if (s.size() >= 2 && (s[0] == 'Z' || s[0] == 'z') && s[1] == ':') s = s.substr(2);
  }
  if (s.empty() || s[0] != '/') throw std::invalid_argument("not a path on drive Z: " + s);
  return s;
}

fs::path windows_path(const std::string& unix) {
  if (unix.empty() || unix[0] != '/') throw std::invalid_argument("not an absolute Unix path: " + unix);
  const std::string full = "Z:" + unix;
  return fs::path(std::u8string(full.begin(), full.end()));
}

std::string sh_quote(const std::string& word) {
  std::string q = "'";
  // A quote cannot be escaped inside single quotes, so each one closes the string, adds \' and
  // reopens it: it's becomes 'it'\''s'.
  for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int run(const std::string& command, std::chrono::milliseconds timeout) {
  static std::atomic<int> serial{0};
  const fs::path base = scratch() / ("run" + std::to_string(++serial));
  const fs::path cmd = base.string() + ".cmd", wrapper = base.string() + ".sh",
                 status = base.string() + ".status";
  write_file(cmd, command + "\n");
  // The status goes to a .part file and is then renamed, so the polling loop never reads a
  // half-written number.
  write_file(wrapper, "/bin/sh " + sh_quote(unix_path(cmd)) + " </dev/null\necho $? >" +
                          sh_quote(unix_path(status) + ".part") + " && mv " +
                          sh_quote(unix_path(status) + ".part") + " " + sh_quote(unix_path(status)) + "\n");
  std::wstring line = L"/bin/sh \"" + wide(unix_path(wrapper)) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    throw std::runtime_error("cannot start /bin/sh on the host (error " + std::to_string(GetLastError()) + ")");
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    std::ifstream in(status);
    int rc = -1;
    if (in >> rc) {
      in.close();
      std::error_code ec;
      fs::remove(cmd, ec);
      fs::remove(wrapper, ec);
      fs::remove(status, ec);
      return rc;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(pause);
    // Waits grow 1, 2, 4, 8, 16, 32 ms and then stay at 32.
    if (pause < std::chrono::milliseconds(20)) pause *= 2;
  }
}

std::string output_of(const std::string& command, std::chrono::milliseconds timeout) {
  static std::atomic<int> serial{0};
  const fs::path out = scratch() / ("out" + std::to_string(++serial));
  std::string text;
  // The braces redirect the output of every command in the text, not just the last. A failing
  // command still yields its output, as only -1 is below zero.
  if (run("{ " + command + "\n} >" + sh_quote(unix_path(out)), timeout) >= 0) {
    std::ifstream in(out, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  std::error_code ec;
  fs::remove(out, ec);
  return text;
}

bool is_root() {
  static const bool root = run("[ \"$(id -u)\" -eq 0 ]") == 0;
  return root;
}

void remember_group(int pgid) {
  const fs::path f = session_file(pgid);
  if (!f.empty()) write_file(f, std::to_string(pgid) + "\n");
}

void forget_group(int pgid) {
  const fs::path f = session_file(pgid);
  std::error_code ec;
  if (!f.empty()) fs::remove(f, ec);
}

}  // namespace tavrix::test::host

#endif
