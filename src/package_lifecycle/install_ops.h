// The installation runs that App starts: each one a log window of its own
// and a worker that installs the module on a list of servers.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/config.h"
#include "core/registry.h"

namespace tavrix {

class InstallLogWindow;
class ReleaseDiscovery;
class Settings;
class StatusCache;
class UiHost;

class InstallOps {
 public:
  // `check_server` probes one server (RemoteOps::check_server in App).
  InstallOps(UiHost& ui, Settings& settings, ReleaseDiscovery& release, StatusCache& status_cache,
             std::function<void(const ServerPtr&)> check_server,
             std::filesystem::path known_hosts_file, const Config& config);

  // UI thread: opens the run's log window, starts its worker on `servers`
  // (in this order) and returns at once with the window.
  InstallLogWindow* run_installation(std::vector<ServerPtr> servers);

 private:
  UiHost& ui_;
  Settings& settings_;
  ReleaseDiscovery& release_;
  StatusCache& status_cache_;
  std::function<void(const ServerPtr&)> check_server_;
  std::filesystem::path known_hosts_file_;
  Config config_;
};

}  // namespace tavrix
