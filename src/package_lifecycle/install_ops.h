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

// What a run's window hands it besides the log and the answers. The
// callbacks run on the run's worker.
struct RunControl {
  std::shared_ptr<StopRequest> stop;  // the window's "Прервать"; may be null
  // The run reached this server (the window's title names it).
  std::function<void(const std::string& name, const std::string& ip)> on_server;
  // The interactive installer session starts (true) or has ended (false).
  std::function<void(bool running)> on_installer;
  // How the run ended on each server it reached.
  std::function<void(const InstallOutcome&)> on_outcome;
  // The run's last line is written.
  std::function<void()> on_finished;
  // One run among many at once: its boxes name its servers.
  bool name_servers_in_boxes = false;
};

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
