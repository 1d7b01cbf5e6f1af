// The remote operations behind the servers tab: probes of all servers and
// the INN editor. App owns one and forwards its actions here.
#pragma once

#include <filesystem>
#include <functional>

#include "app/config.h"
#include "app/registry.h"
#include "app/status_cache.h"
#include "app/ui.h"

namespace tavrix {

class RemoteOps {
 public:
  // `refresh_release_forced` is the first step of both batch probes (a forced
  // refresh of the release information); it runs on the batch's worker.
  RemoteOps(UiHost& ui, Registry& servers, StatusCache& status_cache,
            std::filesystem::path data_dir, const Config& config,
            std::function<void()> refresh_release_forced);

  void check_server(const ServerPtr& server);  // worker threads only
  void check_all_servers();                    // UI thread
  void check_all_lm_versions();                // UI thread
  void edit_inn_selected();                    // UI thread
  void edit_inn(const ServerPtr& server);      // UI thread

  std::filesystem::path known_hosts_file() const { return data_dir_ / "known_hosts"; }

 private:
  UiHost& ui_;
  Registry& servers_;
  StatusCache& status_cache_;
  std::filesystem::path data_dir_;
  Config config_;
  std::function<void()> refresh_release_forced_;
};

}  // namespace tavrix
