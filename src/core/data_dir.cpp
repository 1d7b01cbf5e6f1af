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
#include "platform/files.h"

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
    out.close();
    if (!out) {
      fs::remove(probe, ec);
      return false;
    }
  }
  return fs::remove(probe, ec) && !ec;
}

const char* const kDataFiles[] = {"servers.json", "settings.json"};

// The files the program itself keeps in its data folder.
bool own_file_name(const std::string& name) {
  if (name == "servers.json" || name == "settings.json" || name == "known_hosts" || name == kLockFileName)
    return true;
  return name.find(".broken-") != std::string::npos || is_atomic_temp_name(name);
}

}  // namespace

bool holds_data_files(const fs::path& dir) {
  for (const char* name : kDataFiles) {
    std::error_code ec;
    const auto st = fs::symlink_status(dir / name, ec);
    if (!ec && fs::exists(st)) return true;
    // A folder that exists but cannot be looked into may well hold the
    // list: better told as failed saves than replaced by an empty one.
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory) return true;
  }
  return false;
}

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
  // Where the data already is wins, even when it cannot be written now (a
  // full disk, a read-only home). The working directory never counts so:
  // its files are only read once, when the data folder has none.
  for (const auto& c : candidates)
    if (holds_data_files(c)) return c;
  std::error_code ec;
  const fs::path cwd = fs::current_path(ec);
  candidates.push_back(cwd);
  for (const auto& c : candidates) {
    if (usable(c)) return c;
  }
  return cwd;
}

void tighten_data_dir(const fs::path& dir) {
  const std::string name = path_to_utf8(dir.filename());
  if (name == kAppName || name == std::string(".") + kAppName) make_private(dir);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_symlink(e)) continue;
    if (it->is_regular_file(e) && own_file_name(path_to_utf8(it->path().filename()))) make_private(it->path());
  }
  const fs::path logs = dir / "logs";
  if (!fs::is_directory(fs::symlink_status(logs, ec))) return;
  make_private(logs);
  for (fs::recursive_directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_symlink(e)) continue;
    if (it->is_directory(e) || it->is_regular_file(e)) make_private(it->path());
  }
}

}  // namespace tavrix
