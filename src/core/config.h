// Endpoints and limits that differ between production and the test stand-ins.
// The program itself always runs with the defaults; tests construct App with
// their own copy (there are no command-line or environment switches).
#pragma once

#include <functional>
#include <string>

#include "core/constants.h"

namespace tavrix {

struct Config {
  // The operator's site; the release page is lm_site + kLmPagePath.
  std::string lm_site = kLmSite;
  // A CA bundle for HTTPS instead of the system roots (empty: system roots).
  std::string ca_bundle;
  // Host pinged by the servers' internet test.
  std::string internet_test_host = "8.8.8.8";
  // Deadline of one interactive installer session, in seconds.
  int installer_deadline_s = 1800;
  // Longest wait for data from one of the probe's remote commands, in
  // seconds: a server that stops answering fails its own probe only.
  int probe_wait_s = 30;
  // After a restart of the module's service: the wait before its state is
  // read back, and how long it is read again while it is still starting,
  // in milliseconds.
  int service_settle_ms = 3000;
  int service_check_limit_ms = 10000;
  // How long apt waits for a dpkg lock held by another process, and how long
  // a stopped installer is given to end after each of its signals (SIGINT,
  // SIGTERM, SIGKILL), in seconds.
  int dpkg_lock_wait_s = 120;
  int dpkg_release_wait_s = 10;
  // Quiet time after which the installer session checks that the server
  // still answers, in milliseconds.
  int installer_keepalive_ms = 30000;
  // Self-update: time-outs of the manifest and of the download (connection
  // and each wait), in milliseconds.
  int update_manifest_timeout_ms = 10000;
  int update_download_timeout_ms = 60000;
  // The executable that the self-update replaces (empty: the running one).
  std::string self_exe_path;
  // Ends the process once the updater script runs (empty: at once, with the
  // given status and no clean-up). Tests record the status instead.
  std::function<void(int status)> exit_process;
  // Start-up timers, in milliseconds.
  int update_check_delay_ms = 1500;
  int probe_all_delay_ms = 3000;
  // The marking API's CDN directory host (scheme included, no path).
  std::string cdn_directory_host = "https://cdn.crpt.ru";
  // Time-outs of the online code check's requests (connection and each
  // wait), in milliseconds.
  int cdn_info_timeout_ms = 10000;
  int cdn_health_timeout_ms = 5000;
  int cdn_check_timeout_ms = 10000;

  std::string lm_page_url() const { return lm_site + kLmPagePath; }
};

}  // namespace tavrix
