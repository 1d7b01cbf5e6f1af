// One installation run over a list of servers: the worker that has each
// server download the module's package, checks it, runs the installer in an
// interactive session, probes again, restores a lost INN and checks the
// installed version. Every step is a line of the run's log. The link's
// readings are in package_link.h, the command lines in installer_commands.h,
// the session in installer_session.h, the stored log in stored_run_log.h.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/registry.h"
#include "package_lifecycle/installer_commands.h"
#include "package_lifecycle/installer_session.h"
#include "package_lifecycle/package_link.h"
#include "remote/shell_quote.h"
#include "remote/ssh_ops.h"

namespace tavrix {

class SshConnection;
class Settings;
class StatusCache;
class UiHost;
class ReleaseDiscovery;

// What a run needs of the rest of the program.
struct InstallationDeps {
  UiHost& ui;
  Settings& settings;
  ReleaseDiscovery& release;
  StatusCache& status_cache;
  // Probes one server (status entry, last_check, saved registry).
  std::function<void(const ServerPtr&)> check_server;
  std::filesystem::path known_hosts_file;
  std::chrono::seconds installer_deadline{1800};
  // The data directory, where each server's part of the run is kept as a log (empty:
  // no stored logs).
  std::filesystem::path data_dir;
  int dpkg_lock_wait_s = 120;
  int dpkg_release_wait_s = 60;
  std::chrono::milliseconds keepalive_after{30000};
  // The window's "Прервать"; may be null.
  std::shared_ptr<StopRequest> stop;
  // Told the server's name and IP when the run reaches it (window title).
  std::function<void(const std::string& name, const std::string& ip)> on_server;
  // Told true when the interactive installer session starts, false when it
  // has ended (the log window asks before it closes only in between).
  std::function<void(bool running)> on_installer;
  // Told how the run ended on each server it reached (its worker).
  std::function<void(const InstallOutcome&)> on_outcome;
  // One run among many at once: its error box names its servers.
  bool name_servers_in_boxes = false;
  // Told, on the worker, the text of the error box of a run that cannot
  // start.
  std::function<void(const QString& text)> on_cannot_start;
};

class InstallationRun {
 public:
  // `log` takes one entry from any thread.
  InstallationRun(InstallationDeps deps, std::vector<ServerPtr> servers, LogSink log,
                  std::shared_ptr<AnswerQueue> answers);

  // The worker's body: preparation, then every server in list order, then
  // the table refresh. Never throws.
  void install_thread();

  // The operator's page read again, bypassing the manual version and the
  // cache; a link found there is stored in lm_download_url and returned.
  std::optional<std::string> refetch_download_url();

  // One plain command on the current server's connection, logged with its
  // output; (exit status, standard output). Throws SshError on a timeout or
  // a broken channel.
  std::pair<int, std::string> run_remote(const std::string& command,
                                         int timeout_s = kRemoteTimeoutS);
  // The same for the download, which the user's stop ends at its next output
  // (the channel closes, so wget goes with it): then nullopt.
  std::optional<std::pair<int, std::string>> run_remote_stoppable(const std::string& command,
                                                                  int timeout_s = kRemoteTimeoutS);

  // Downloads the package onto the current server and checks it; true when
  // a usable package lies at the remote path.
  bool fetch_deb();

  // Run-wide values (replaced whole by a re-discovered link).
  const std::string& download_url() const { return download_url_; }
  const std::string& basename() const { return basename_; }
  const std::string& expected_version() const { return expected_version_; }
  const std::string& remote_deb() const { return remote_deb_; }

  static constexpr int kConnectTimeoutS = 15;
  static constexpr int kRemoteTimeoutS = 300;

 private:
  void use_link(const std::string& url);
  void install_on(const ServerPtr& server);
  void install_with_package(const ServerPtr& server, const ConnParams& p);
  // The downloaded package's own version (dpkg-deb); the file name's when
  // the package does not say.
  std::string read_package_version();
  void restore_inn(const ServerPtr& server, const ConnParams& p, const std::string& inn_before);
  void report_stopped(const ServerPtr& server, const ConnParams& p, const std::string& token);
  // A root script on the current server beside the installer's channel (on
  // a connection of its own when the server allows no second channel).
  BashResult root_script(const ConnParams& p, const std::string& script, int timeout_s);
  // The error box of a run that cannot start (on_cannot_start).
  void show_error(const std::string& text);
  bool stop_requested() const { return deps_.stop && deps_.stop->requested(); }

  InstallationDeps deps_;
  std::vector<ServerPtr> servers_;
  const LogSink run_log_;  // the run's own sink (its window)
  LogSink log_;            // where lines go now: run_log_, or a server's tee of it
  std::shared_ptr<AnswerQueue> answers_;

  std::string download_url_;
  std::string basename_;
  std::string expected_version_;
  std::string remote_deb_;
  std::string folder_ = "/tmp";    // the current server's private folder
  SshConnection* conn_ = nullptr;  // the current server's connection
  bool stopped_ = false;
  bool installer_alive_ = false;  // a stopped installer still ran on its server
  bool peer_lost_ = false;
  std::optional<std::string> verified_version_;  // the current server's, once proven
};

}  // namespace tavrix
