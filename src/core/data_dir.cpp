/*
 * Gathers candidate directories from the environment, the home directory and the working
 * directory, and returns the first in which a probe file can be written and removed; the working
 * directory is returned even if it fails.
 */
#include "core/data_dir.h"

#include <cstdlib>
#include <fstream>
#include <pwd.h>
#include <unistd.h>
#include <vector>

#include "core/constants.h"

namespace tavrix {

namespace fs = std::filesystem;

namespace {

fs::path home_dir() {
  // An unset or empty HOME falls through to the password database; an empty result makes
  // get_data_dir skip both home candidates.
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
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
  if (const char* a = std::getenv("APPDATA"); a && *a) candidates.push_back(fs::path(a) / kAppName);
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x)
    candidates.push_back(fs::path(x) / kAppName);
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
