#include "package_lifecycle/install_ops.h"

#include <QPointer>
#include <memory>

#include "core/ui.h"
#include "gui/install_log_window.h"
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

InstallLogWindow* InstallOps::run_installation(std::vector<ServerPtr> servers) {
  auto answers = std::make_shared<AnswerQueue>();
  auto* window = new InstallLogWindow(answers);
  window->show();
  window->raise();
  window->activateWindow();

  // Lines that arrive after the window was closed are dropped.
  QPointer<InstallLogWindow> target(window);
  LogSink log = [target](std::string text) {
    post_to_ui([target, text = std::move(text)] {
      if (target) target->append_line(to_q(text));
    });
  };
  InstallationDeps deps{ui_,
                        settings_,
                        release_,
                        status_cache_,
                        check_server_,
                        known_hosts_file_,
                        std::chrono::seconds(config_.installer_deadline_s)};
  auto run = std::make_shared<InstallationRun>(std::move(deps), std::move(servers), std::move(log),
                                               std::move(answers));
  start_worker("install_thread", [run] { run->install_thread(); });
  return window;
}

}  // namespace tavrix
