// The installation runs that App starts: each one a worker that installs the
// module on a list of servers, its lines going to a log of its own.
#pragma once

#include <filesystem>
#include <functional>
#include <vector>

#include "core/config.h"
#include "core/registry.h"
#include "package_lifecycle/installation_run.h"

namespace tavrix {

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

  // UI thread: starts the run's worker on `servers` (in this order) and
  // returns at once. The run writes its lines to `log` (from the worker) and
  // takes the user's answers from `answers`.
  void run_installation(std::vector<ServerPtr> servers, LogSink log, std::shared_ptr<AnswerQueue> answers,
                        RunControl control = {});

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
