// Probe statuses for tests: short builders, and a printer so that a failed
// comparison shows the status member by member.
#pragma once

#include <ostream>
#include <string>

#include "core/probe_status.h"

namespace tavrix {

inline void PrintTo(const ProbeStatus& s, std::ostream* os) {
  static const char* const kModule[] = {"NotRead", "Installed", "Absent", "ProbeFailed"};
  *os << "{online=" << (s.online ? (*s.online ? "true" : "false") : "none")
      << " module=" << kModule[static_cast<int>(s.module)] << " version='" << s.version << "' package_state='"
      << s.package_state << "' inn='" << s.inn << "' internet=" << s.internet << " error='" << s.error
      << "' logged_in=" << s.logged_in << " health=" << (s.health ? "yes" : "none") << "}";
}

namespace test {

// A probe that reached the server and found the package.
inline ProbeStatus installed_status(const std::string& version, const std::string& inn, bool internet,
                                    const std::string& package_state = {}) {
  return probe_reached(ModuleState::Installed, version, inn, internet, package_state);
}
// A probe that reached the server and found no package.
inline ProbeStatus absent_status(const std::string& inn, bool internet) {
  return probe_reached(ModuleState::Absent, {}, inn, internet);
}
// What the INN dialog leaves for a server no probe has reached.
inline ProbeStatus inn_only_status(const std::string& inn) {
  ProbeStatus s;
  s.inn = inn;
  return s;
}

}  // namespace test
}  // namespace tavrix
