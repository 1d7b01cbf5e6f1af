// A throwaway SSH server for tests: the tavrix_ssh_standin process on
// 127.0.0.1, password authentication, exec and pty-shell channels, every
// command run by real bash inside a private sandbox (own mount and network
// namespaces: /etc is an overlay, /etc/regime and /tmp are the sandbox's own
// folders, the loopback is private, so nothing reaches a real network).
//
// Shims on PATH inside the sandbox (tests/support/ssh_standin/shims/, one
// executable script per command; to add one, drop a file there that sources
// _lib.sh and calls shim_log first): sudo, dpkg-query, dpkg, dpkg-deb, apt-get, fuser,
// systemctl, ping, uname, wget, df, date, journalctl. Their state lives in the sandbox's
// control folder `ctl/`,
// which the setters below write and the shims read on every call.
//
// Typical use:
//   if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
//   SshStandin server;                      // user "admin", password "secret"
//   server.write_local_ini("inn = 7700000000\n");
//   ... connect to server.host():server.port() as server.user()/server.password() ...
#pragma once

#include "sandbox_skip.h"

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrix::test {

class SshStandin {
 public:
  struct Options {
    std::string user = "admin";
    std::string password = "secret";
    // Any address of 127.0.0.0/8 (Linux routes the whole block to the
    // loopback), so that several stand-ins can be told apart by IP.
    std::string bind_address = "127.0.0.1";
  };

  // Empty when the stand-in can run here; else why not (tests GTEST_SKIP
  // with it). Needs root (mount + network namespaces) or unprivileged user
  // namespaces, and the built stand-in executable. As root it never names a
  // stand-in that fails to start: that fails the tests instead of skipping them.
  static std::string unavailable_reason();

  SshStandin();
  explicit SshStandin(Options options);
  // Kills the server and everything it started (process group), removes the sandbox.
  ~SshStandin();
  SshStandin(const SshStandin&) = delete;
  SshStandin& operator=(const SshStandin&) = delete;

  std::string host() const { return options_.bind_address; }
  int port() const { return port_; }
  const std::string& user() const { return options_.user; }
  const std::string& password() const { return options_.password; }
  // The presented host key as "<type> <base64>" (e.g. "ssh-ed25519 AAAA...").
  const std::string& host_key() const { return host_key_; }

  // Accepts one more login (an empty password is allowed). Takes effect at once.
  void add_user(const std::string& name, const std::string& password);
  // Restarts the server on the same port with a freshly generated host key.
  void change_host_key();

  // --- the sandbox -------------------------------------------------------
  // Folders on this machine that the sandbox sees as /etc/regime and /tmp.
  std::filesystem::path regime_dir() const { return root_ / "regime"; }
  std::filesystem::path tmp_dir() const { return root_ / "tmp"; }
  std::filesystem::path ctl_dir() const { return root_ / "ctl"; }

  // /etc/regime/local.ini inside the sandbox.
  void write_local_ini(const std::string& text);
  std::optional<std::string> read_local_ini() const;
  void remove_local_ini();

  // Reads a file by its path inside the sandbox; only /etc/regime/... and
  // /tmp/... map to this machine. nullopt when absent.
  std::optional<std::string> read_remote_file(const std::string& remote_path) const;
  void write_remote_file(const std::string& remote_path, const std::string& content);

  // What dpkg-query reports for a package (nullopt: not installed).
  void set_package_version(const std::string& package, std::optional<std::string> version);
  void set_package_version(std::optional<std::string> version) { set_package_version("regime", std::move(version)); }
  std::optional<std::string> package_version(const std::string& package = "regime") const;

  // dpkg's status words for regime (default "install ok installed"), e.g.
  // "install ok half-configured"; nullopt restores the default.
  void set_package_state(std::optional<std::string> status);

  // Fault: another process holds dpkg's lock while on (apt-get waits for it
  // as its DPkg::Lock::Timeout says, dpkg fails at once).
  void hold_dpkg_lock(bool on);
  // Fault: the module's post-installation script fails (the package stays
  // half-configured).
  void set_postinst_fails(bool on);
  // sudo wants this password instead of the login's (nullopt: the login's),
  // so that the login works and sudo refuses it.
  void set_sudo_password(std::optional<std::string> password);
  // How many passwords sudo refused so far (what a lock-out would count).
  int sudo_failures() const;

  // Fault: the server process stops (SIGSTOP) with its connections open, as
  // a frozen server does; thaw() lets it go on.
  void freeze();
  void thaw();

  // Whether the ping shim succeeds (default: on).
  void set_internet(bool on);

  // Exit status and error output of every systemctl call that changes
  // something (restart, …; default 0, ""). Queries answer the service's state.
  void set_systemctl_result(int status, const std::string& stderr_text = "");

  // The module's service as systemctl is-active and show report it
  // (default: active, for an hour). Failed and Restarting carry the main
  // process's exit status; NoSystemd fails every systemctl call as a
  // machine without systemd does. Queries are logged as "systemctl-query"
  // (shim_log), apart from the calls that change something. A restart that
  // succeeds leaves the service active.
  enum class ServiceState { Active, Failed, Stopped, Restarting, NoUnit, NoSystemd };
  void set_service(ServiceState state, int exit_status = 0, int restarts = 0, int since_ago_s = 3600);

  // What df reports for the filesystem holding / (default: 50 GiB, half of
  // it free), and for /var when `var` gives it a filesystem of its own.
  struct DiskSpace {
    std::uint64_t size_bytes;
    std::uint64_t free_bytes;
  };
  void set_disk_space(DiskSpace root, std::optional<DiskSpace> var = std::nullopt);

  // The server's clock runs this many seconds ahead (negative: behind).
  void set_clock_offset(long long seconds);

  // The module's journal: `journalctl -n N …` prints its last N lines.
  void set_journal(const std::string& text);

  // Password: the sudo shim prompts "[sudo] password for USER: " on stderr,
  // reads one line and checks it (three tries). NoPassword: runs at once
  // without reading anything (password-less sudo rights).
  enum class SudoMode { Password, NoPassword };
  void set_sudo_mode(SudoMode mode);

  // Fault: the shim sleeps this long before it does anything (0: no delay),
  // e.g. a service restart that hangs.
  void set_shim_delay(const std::string& shim, double seconds);

  // Fault: the shim prints `first_output` (printf %b: "\\t" is a tab) and
  // then, instead of its answer, is killed (SIGKILL: a command cut short,
  // status 137) or exits 0 (an answer cut short that says nothing of it).
  // nullopt: the shim works again.
  struct ShimFault {
    enum Ends { Killed, ExitZero } ends = Killed;
    std::string first_output;
  };
  void set_shim_fault(const std::string& shim, std::optional<ShimFault> fault);

  // Fault: when on, exec channels end without an exit status.
  void set_no_exit_status(bool on);

  // Every exec command line the server received, in order.
  std::vector<std::string> exec_log() const;
  // Lines a shim appended to ctl/log/<name>.log (its arguments, one call a line).
  std::vector<std::string> shim_log(const std::string& shim) const;

  std::filesystem::path sandbox_root() const { return root_; }

  // The names of the processes that commands of this sandbox started and
  // that still run (ps's "comm"), wherever they are now in the process tree.
  std::vector<std::string> sandbox_processes() const;

 private:
  void start(int port);
  void stop();
  void write_ctl(const std::string& name, const std::string& content) const;
  std::vector<std::pair<pid_t, std::string>> sandbox_process_list() const;

  Options options_;
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
  std::string host_key_;
};

// A TCP listener on 127.0.0.1 that completes connections in the kernel and
// never says a word: the SSH banner wait must time out.
class SilentSshListener {
 public:
  SilentSshListener();
  ~SilentSshListener();
  SilentSshListener(const SilentSshListener&) = delete;
  SilentSshListener& operator=(const SilentSshListener&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port whose TCP handshake never completes (a listener whose
// backlog is kept full): a connect waits as for an unreachable address,
// until its own timeout.
class UnansweredPort {
 public:
  // `address`: one of 127.0.0.0/8.
  explicit UnansweredPort(const std::string& address = "127.0.0.1");
  ~UnansweredPort();
  UnansweredPort(const UnansweredPort&) = delete;
  UnansweredPort& operator=(const UnansweredPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// A loopback port with nothing listening on it (connections are refused).
int unused_loopback_port();

}  // namespace tavrix::test
