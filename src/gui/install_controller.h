// The servers tab's installation and update controller: install on the
// selected or on all servers, the offer after adding a server, the update of
// one or all servers after a fresh probe, and the manual release check with
// its report. It asks, opens each run in its log window and shows the
// outcome; what it decides and says comes from package_lifecycle/workflows.h.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "package_lifecycle/workflows.h"

namespace tavrix {

class GuiHost;
class InstallOps;
class ReleaseDiscovery;
class RemoteOps;
class Settings;

// What the controller works with: App's window, registry, caches and room
// controllers. Each part outlives every worker that the controller starts.
struct InstallControllerDeps {
  GuiHost* ui = nullptr;
  Registry* servers = nullptr;
  StatusCache* status_cache = nullptr;
  // Probes one server and writes its status entry (worker threads).
  RemoteOps* remote = nullptr;
  // The release lookup, forced (worker threads).
  ReleaseDiscovery* release = nullptr;
  // Starts the installation runs.
  InstallOps* install = nullptr;
  // How many probes and how many installations of a fleet run at once.
  Settings* settings = nullptr;
  // The operator's site, named in the no-release message.
  std::string lm_site;
  // The program's known_hosts: an unreachable server refused for a changed
  // key is offered the forgetting of its old key.
  std::filesystem::path known_hosts;
};

// Holds no state beyond what it is given: a copy serves as well as the
// original, so workers and posted steps carry their own.
class InstallController {
 public:
  explicit InstallController(InstallControllerDeps deps) : d_(std::move(deps)) {}

  // UI thread, every one.
  void installSelected() const;
  void installAll() const;
  void checkAndOfferInstall(const std::string& ip) const;
  void askInstall(const std::string& ip, const std::string& partial = {}) const;
  void updateLmSelected() const;
  void updateLmChosen(std::vector<ServerPtr> servers) const;
  void updateLmAll() const;
  // The fleet update over these records: every one probed afresh (as many
  // at once as the setting parallel_probes), the release read once, then one
  // question listing them all, and the chosen runs through a pool of
  // parallel_installs, with one summary at the end.
  void updateLmServers(std::vector<ServerPtr> servers) const;
  // Its question, once the probes and the release lookup are done.
  void chooseFleetUpdates(const std::vector<ServerPtr>& servers, const std::string& latest) const;
  // Starts the chosen runs through the pool.
  void runFleet(std::vector<ServerPtr> chosen) const;
  // The row's server is found by the row's IP (the second cell).
  void updateLmFromIp(const std::string& ip) const;
  void updateLmSingle(const ServerPtr& server) const;
  // `status`: the fresh probe's (its error says why an unreachable server
  // could not be reached).
  void confirmUpdate(const ServerPtr& server, const std::optional<ProbeStatus>& status,
                      const std::string& latest) const;
  void checkUpdatesManual() const;
  // The manual check's report step.
  void reportRelease(const ReleaseInfo& release) const;

 private:
  // The first selected row's record; a warning when no row is selected.
  ServerPtr selectedServer() const;
  // Every selected row's record, in table order; the same warning.
  std::vector<ServerPtr> selectedServers() const;
  bool warnIfEmpty() const;
  // Opens a run on these records in its log window.
  void runInstallation(std::vector<ServerPtr> servers) const;
  int parallelProbes() const;
  int parallelInstalls() const;

  InstallControllerDeps d_;
};

}  // namespace tavrix
