#include "core/data_dir.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include "core/constants.h"
#include "platform/files.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
#ifdef _WIN32
  if (const char* h = std::getenv("USERPROFILE"); h && *h) return h;
#else
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
#endif
  return {};
}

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
  if (const char* a = std::getenv("APPDATA"); a && *a) candidates.push_back(fs::path(a) / kAppName);
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    candidates.push_back(fs::path(x) / kAppName);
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
  const std::string name = dir.filename().string();
  if (name == kAppName || name == std::string(".") + kAppName) make_private(dir);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_symlink(e)) continue;
    if (it->is_regular_file(e) && own_file_name(it->path().filename().string())) make_private(it->path());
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
