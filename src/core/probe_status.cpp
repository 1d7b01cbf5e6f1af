#include "core/probe_status.h"

namespace tavrix {

ProbeStatus probe_reached(ModuleState module, const std::string& version, const std::string& inn, bool internet,
                          const std::string& package_state) {
  ProbeStatus s;
  s.online = true;
  s.module = module;
  if (module == ModuleState::Installed) {
    s.version = version;
    s.package_state = package_state;
  }
  s.inn = inn;
  s.internet = internet;
  return s;
}

ProbeStatus probe_failed(const std::string& reason, bool logged_in) {
  ProbeStatus s;
  s.online = false;
  s.module = ModuleState::ProbeFailed;
  s.error = reason;
  s.logged_in = logged_in;
  return s;
}

std::string status_error(const std::optional<ProbeStatus>& status) { return status ? status->error : std::string(); }

}  // namespace tavrix
