#include "core/data_dir.h"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "core/constants.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

#ifdef _WIN32

// Environment values read as UTF-16: a profile folder named in Cyrillic
// survives whatever the ANSI code page is.
std::optional<fs::path> env_dir(const wchar_t* name) {
  std::wstring v(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, v.data(), static_cast<DWORD>(v.size()));
    if (n == 0) return std::nullopt;  // unset or empty
    if (n < v.size()) {
      v.resize(n);
      return fs::path(v);
    }
    v.resize(n);  // n counts the terminating null when the buffer was short
  }
}

fs::path home_dir() {
  if (auto h = env_dir(L"USERPROFILE")) return *h;
  const auto drive = env_dir(L"HOMEDRIVE");
  const auto path = env_dir(L"HOMEPATH");
  if (drive && path) return fs::path(drive->native() + path->native());
  return {};
}

#else

std::optional<fs::path> env_dir(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return fs::path(v);
}

fs::path home_dir() {
  if (auto h = env_dir("HOME")) return *h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

#endif

bool usable(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return false;
  const fs::path probe = dir / ".write_test";
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << "ok";
    // Closed by hand so that a write error that appears only on flushing is caught by the next
    // check.
    out.close();
    if (!out) {
      fs::remove(probe, ec);
      return false;
    }
  }
  return fs::remove(probe, ec) && !ec;
}

}  // namespace

fs::path get_data_dir() {
  std::vector<fs::path> candidates;
#ifdef _WIN32
  const auto appdata = env_dir(L"APPDATA");
  const auto xdg = env_dir(L"XDG_CONFIG_HOME");
#else
  const auto appdata = env_dir("APPDATA");
  const auto xdg = env_dir("XDG_CONFIG_HOME");
#endif
  if (appdata) candidates.push_back(*appdata / kAppName);
  if (xdg) candidates.push_back(*xdg / kAppName);
  const fs::path home = home_dir();
  if (!home.empty()) {
    candidates.push_back(home / ".config" / kAppName);
    candidates.push_back(home / (std::string(".") + kAppName));
  }
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  candidates.push_back(cwd);
  for (const auto& c : candidates) {
    if (usable(c)) return c;
  }
  return cwd;
}

}  // namespace tavrix
