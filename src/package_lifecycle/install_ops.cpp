/*
 * Starts installation runs in the background. The services and limits held by the object are
 * bundled with the callbacks of one run's control into a single dependency struct, from which the
 * worker object is built. That object then goes through the whole server list on its own thread,
 * and the caller's finish callback follows it there.
 */
#include "package_lifecycle/install_ops.h"

#include <memory>

#include "core/ui.h"
#include "package_lifecycle/installation_run.h"
#include "platform/text.h"

namespace tavrix {

InstallOps::InstallOps(UiHost& ui, Settings& settings, ReleaseDiscovery& release,
                       StatusCache& status_cache,
                       std::function<void(const ServerPtr&)> check_server,
                       std::filesystem::path known_hosts_file, const Config& config)
    : ui_(ui), settings_(settings), release_(release), status_cache_(status_cache),
      check_server_(std::move(check_server)), known_hosts_file_(std::move(known_hosts_file)),
      config_(config) {}

void InstallOps::run_installation(std::vector<ServerPtr> servers, LogSink log,
                                  std::shared_ptr<AnswerQueue> answers, RunControl control) {
  // The braces fill InstallationDeps by position, so the order here must match the order of its
  // fields.
  InstallationDeps deps{ui_,
                        settings_,
                        release_,
                        status_cache_,
                        check_server_,
                        known_hosts_file_,
                        std::chrono::seconds(config_.installer_deadline_s),
                        known_hosts_file_.parent_path(),
                        config_.dpkg_lock_wait_s,
                        config_.dpkg_release_wait_s,
                        std::chrono::milliseconds(config_.installer_keepalive_ms),
                        std::move(control.stop),
                        std::move(control.on_server),
                        std::move(control.on_installer),
                        std::move(control.on_outcome),
                        control.name_servers_in_boxes,
                        std::move(control.on_cannot_start)};
  auto run = std::make_shared<InstallationRun>(std::move(deps), std::move(servers), std::move(log),
                                               std::move(answers));
  // Moved into the closure because the worker outlives `control`; the shared pointer beside it
  // keeps the run alive until install_thread has returned.
  auto finished = std::move(control.on_finished);
  start_worker("install_thread", [run, finished = std::move(finished)] {
    run->install_thread();
    if (finished) finished();
  });
}

}  // namespace tavrix
