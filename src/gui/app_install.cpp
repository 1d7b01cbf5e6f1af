// The servers tab's install and update actions, carried by the workflows of
// the package lifecycle room on App's registry, caches and runs.
#include "gui/app.h"
#include "gui/servers_table.h"
#include "package_lifecycle/install_ops.h"
#include "package_lifecycle/release_discovery.h"
#include "package_lifecycle/workflows.h"
#include "platform/text.h"
#include "remote/remote_ops.h"

namespace tavrix {
namespace {

// Built per action: the workflows keep no state, and every part they reach
// belongs to App and outlives the workers they start.
Workflows workflows(App& app) {
  WorkflowDeps d;
  d.ui = &app;
  d.servers = app.servers.get();
  d.status_cache = &app.status_cache;
  RemoteOps* remote = app.remote_ops.get();
  d.check_server = [remote](const ServerPtr& s) { remote->check_server(s); };
  ReleaseDiscovery* release = app.release.get();
  d.latest_release_forced = [release] { return release->get_latest_lm_info(true); };
  InstallOps* install = app.install_ops.get();
  d.run_installation = [install](std::vector<ServerPtr> servers) { install->run_installation(std::move(servers)); };
  d.lm_site = app.config.lm_site;
  return Workflows(std::move(d));
}

}  // namespace

void App::check_and_offer_install(const std::string& ip) { workflows(*this).check_and_offer_install(ip); }
void App::install_selected() { workflows(*this).install_selected(); }
void App::install_all() { workflows(*this).install_all(); }
void App::update_lm_selected() { workflows(*this).update_lm_selected(); }
void App::update_lm_all() { workflows(*this).update_lm_all(); }
void App::update_lm_from_item(QTreeWidgetItem* item) {
  if (item) workflows(*this).update_lm_from_ip(to_std(item->text(kColIp - 1)));
}
void App::check_updates_manual() { workflows(*this).check_updates_manual(); }

}  // namespace tavrix
