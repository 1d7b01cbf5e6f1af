/*
 * Runs an SSH server program in a sandbox folder of its own, and lets tests steer and inspect it
 * through files in that folder. The constructor prepares the folder and calls start(), which
 * launches the server and learns its port and host key from the two lines it prints. stop() ends
 * the server, and the destructor then removes the folder. Most setters only write or remove small
 * files under ctl_dir(), and the logs are read back from there. On Windows the process work goes
 * through shell commands on the host, elsewhere through fork and signals. The last part opens
 * loopback sockets that never answer.
 */
#include "ssh_standin.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <random>

#include "wine_host.h"
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fs = std::filesystem;

namespace tavrix::test {

namespace {

// A file that cannot be opened gives an empty string, just as an empty file does; only `found`
// tells the two apart.
std::string slurp(const fs::path& p, bool* found = nullptr) {
  std::ifstream in(p, std::ios::binary);
  if (found) *found = static_cast<bool>(in);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so callers can name paths such as ctl/df/root or
// ctl/fault/<shim> whose folder the constructor did not make.
void spit(const fs::path& p, const std::string& content, bool append = false) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  out << content;
  if (!out) throw std::runtime_error("cannot write " + p.string());
}

// A missing file gives no lines, so a log that nothing has written yet reads as empty and a count
// taken from it is 0.
std::vector<std::string> lines_of(const fs::path& p) {
  std::vector<std::string> lines;
  std::ifstream in(p);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The sandbox hides /tmp and overlays /etc, so its own files must live elsewhere.
fs::path sandbox_parent() {
  fs::path base = fs::path(TAVRIX_TEST_BINARY_DIR) / "ssh-standin";
#ifdef _WIN32
  const std::string s = host::unix_path(base);
  if (s.rfind("/tmp/", 0) == 0 || s.rfind("/etc/", 0) == 0) base = host::windows_path("/var/tmp/tavrix-ssh-standin");
#else
  std::string s = fs::absolute(base).string();
  if (s.rfind("/tmp/", 0) == 0 || s.rfind("/etc/", 0) == 0) base = "/var/tmp/tavrix-ssh-standin";
#endif
  fs::create_directories(base);
  return base;
}

#ifdef _WIN32
using host::sh_quote;

// The stand-in's paths are Unix paths on this machine; the sandbox folder is
// reached through drive Z:.
std::string on_host(const fs::path& p) { return host::unix_path(p); }
#else

// Reads one line from fd within the deadline; false at EOF or timeout.
bool read_line(int fd, std::string& line, std::chrono::steady_clock::time_point deadline) {
  line.clear();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    // A timeout and an interrupted poll both go round again; the check of the time left at the top
    // is what ends the loop.
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char c;
    // Reads one byte at a time so that nothing past the newline is taken from the pipe. The next
    // call then finds the following line whole.
    ssize_t n = read(fd, &c, 1);
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
}
#endif

}  // namespace

#ifdef _WIN32
std::string SshStandin::unavailable_reason() {
  static std::once_flag once;
  static std::string reason;
  std::call_once(once, [] {
    if (host::run("test -x " + sh_quote(TAVRIX_SSH_STANDIN_EXE)) != 0) {
      reason = "the SSH stand-in is not built: " + std::string(TAVRIX_SSH_STANDIN_EXE);
      return;
    }
    const std::string probe = host::is_root()
                                  ? "unshare --mount --net --propagation private true >/dev/null 2>&1"
                                  : "unshare -r -m -n true >/dev/null 2>&1";
    if (host::run(probe) != 0) {
      reason = host::is_root() ? "the SSH stand-in's sandbox needs mount and network namespaces "
                                 "(unshare --mount --net failed)"
                               : "the SSH stand-in's sandbox needs root or unprivileged user "
                                 "namespaces (unshare -r -m -n failed)";
      return;
    }
    if (host::is_root()) return;
    try {
      // This runs inside call_once, so the constructor must never call unavailable_reason()
      // itself: it would wait for its own end.
      SshStandin trial;
    } catch (const std::exception& e) {
      reason = std::string("the SSH stand-in's sandbox does not start without root here: ") +
               e.what();
    }
  });
  return reason;
}

SshStandin::SshStandin() : SshStandin(Options{}) {}

SshStandin::SshStandin(Options options) : options_(std::move(options)) {
  const fs::path parent = sandbox_parent();
  std::random_device rd;
  for (;;) {
    root_ = parent / ("sb." + std::to_string(rd()));
    std::error_code ec;
    // True only for a folder that this very call made. When two processes draw the same number,
    // the later one gets false and draws again, so they never share a sandbox.
    if (fs::create_directory(root_, ec)) break;
  }
  for (const char* d : {"regime", "tmp", "home", "ctl/log", "ctl/packages"})
    fs::create_directories(root_ / d);
  // Wine gives new files no execute bits: the shims are copied on the host.
  if (host::run("chmod 1777 " + sh_quote(on_host(root_ / "tmp")) + " && cp -R " +
                sh_quote(TAVRIX_SSH_STANDIN_SHIMS) + " " + sh_quote(on_host(root_ / "shims"))) != 0) {
    // The destructor does not run when the constructor throws, so each failure from here on has to
    // remove the folder itself.
    std::error_code ec;
    fs::remove_all(root_, ec);
    throw std::runtime_error("cannot prepare the SSH stand-in's sandbox");
  }
  spit(ctl_dir() / "users", options_.user + ":" + options_.password + "\n");
  spit(ctl_dir() / "exec.log", "");
  try {
    start(0);
  } catch (...) {
    host::run("rm -rf " + sh_quote(on_host(root_)));
    throw;
  }
}

SshStandin::~SshStandin() {
  stop();
  // Files the sandbox's root made may be out of Wine's reach.
  host::run("rm -rf " + sh_quote(on_host(root_)));
}

void SshStandin::start(int port) {
  // Each start gets output and number files of its own, so a restart cannot mistake the PORT and
  // HOSTKEY lines of the previous server for the new one's.
  static std::atomic<int> serial{0};
  const std::string n = std::to_string(++serial);
  const fs::path out = root_ / ("server" + n + ".out"), pid_file = root_ / ("server" + n + ".pid"),
                 group_file = root_ / ("server" + n + ".group");
  // The server's parent must outlive the start (the server ends with its
  // parent), so a shell of its own session waits for it; the session is
  // the process group that stop() and the Wine wrapper kill. The shell stays
  // after the server has ended, until that kill: while it lives, no other
  // process group can be given its number (process numbers are reused
  // quickly on a busy machine).
  const std::string server = sh_quote(TAVRIX_SSH_STANDIN_EXE) + " --sandbox " + sh_quote(on_host(root_)) +
                             " --shims " + sh_quote(on_host(root_ / "shims")) + " --port " +
                             std::to_string(port) + " --bind " + sh_quote(options_.bind_address) + " >" +
                             sh_quote(on_host(out)) + " & echo $! >" + sh_quote(on_host(pid_file)) +
                             "; wait; while :; do sleep 3600; done";
  if (host::run("cd / && setsid /bin/sh -c " + sh_quote(server) + " >/dev/null & echo $! >" +
                sh_quote(on_host(group_file))) != 0)
    throw std::runtime_error("cannot start the SSH stand-in");
  // An empty or missing file gives 0 here, and stop() takes that as nothing to end.
  group_ = std::atoi(slurp(group_file).c_str());
  if (group_ > 0) host::remember_group(group_);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  bool ok = false;
  while (!ok && std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> lines = lines_of(out);
    if (lines.size() >= 2 && lines[0].rfind("PORT ", 0) == 0 && lines[1].rfind("HOSTKEY ", 0) == 0) {
      port_ = std::atoi(lines[0].c_str() + 5);
      host_key_ = lines[1].substr(8);
      ok = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // This is the server's own process number, while group_ belongs to the shell that waits for it.
  // freeze() and thaw() need the server alone, and stop() uses both.
  pid_ = std::atoi(slurp(pid_file).c_str());
  if (!ok || pid_ <= 0) {
    stop();
    throw std::runtime_error("the SSH stand-in did not come up (see its error output above)");
  }
}

// Does nothing without a group, so it may follow a failed start that has already called it. The
// wait for the server after TERM is at most 300 turns of 0.01 s, about 3 seconds.
void SshStandin::stop() {
  if (group_ <= 0) return;
  // Without a server number the group's number stands in for it, so the commands below always have
  // a valid argument.
  const std::string g = std::to_string(group_), p = std::to_string(pid_ > 0 ? pid_ : group_);
  // Only processes whose command line names this stand-in's sandbox are
  // signalled, and the group only while its shell lives: a number that
  // has been given to another process is left alone. The server gets TERM
  // and a moment to end; then the whole group goes.
  host::run("ours() { tr '\\0' ' ' </proc/$1/cmdline 2>/dev/null | grep -qF -- " + sh_quote(on_host(root_)) +
            "; }; if ours " + p + "; then kill -TERM " + p + " 2>/dev/null; kill -CONT " + p +
            " 2>/dev/null; fi; i=0; while [ $i -lt 300 ] && ours " + p + "; do sleep 0.01; i=$((i+1)); done; ours " +
            g + " && kill -KILL -" + g + " 2>/dev/null; true");
  host::forget_group(group_);
  group_ = -1;
  pid_ = -1;
}
#else
std::string SshStandin::unavailable_reason() {
  static std::once_flag once;
  static std::string reason;
  std::call_once(once, [] {
    if (access(TAVRIX_SSH_STANDIN_EXE, X_OK) != 0) {
      reason = "the SSH stand-in is not built: " + std::string(TAVRIX_SSH_STANDIN_EXE);
      return;
    }
    const char* probe = geteuid() == 0 ? "unshare --mount --net --propagation private true 2>&1"
                                       : "unshare -r -m -n true 2>&1";
    std::string said;
    // Stays -1 when popen itself fails, so that case is reported as an unavailable sandbox too.
    // The probe's error text is merged into its output and becomes part of the reason.
    int status = -1;
    if (FILE* p = popen(probe, "r")) {
      char buf[512];
      while (said.size() < 4096 && std::fgets(buf, sizeof buf, p)) said += buf;
      status = pclose(p);
    }
    if (status != 0) {
      while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
      reason = geteuid() == 0 ? "the SSH stand-in's sandbox needs mount and network namespaces "
                                "(unshare --mount --net failed: "
                              : "the SSH stand-in's sandbox needs root or unprivileged user "
                                "namespaces (unshare -r -m -n failed: ";
      reason += (said.empty() ? "exit status " + std::to_string(status) : said) + ")";
      return;
    }
    // As root (the CI runs so) the namespaces are there, so a stand-in that
    // does not start is a fault of the stand-in: no skip, and the tests that
    // construct one fail with its error. Without root, unprivileged user
    // namespaces may still refuse the overlay or bind mounts: that is this
    // machine's limit, and a skip with the reason.
    if (geteuid() == 0) return;
    try {
      // Runs inside call_once, so the constructor must never call unavailable_reason(): it would
      // wait for itself.
      SshStandin trial;
    } catch (const std::exception& e) {
      reason = std::string("the SSH stand-in's sandbox does not start without root here: ") +
               e.what();
    }
  });
  return reason;
}

SshStandin::SshStandin() : SshStandin(Options{}) {}

SshStandin::SshStandin(Options options) : options_(std::move(options)) {
  std::string tmpl = (sandbox_parent() / "sb.XXXXXX").string();
  // mkdtemp writes the chosen name over the six X's in the string itself, which is why it gets the
  // mutable buffer. The new folder is open to its owner only.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  for (const char* d : {"regime", "tmp", "home", "ctl/log", "ctl/packages"})
    fs::create_directories(root_ / d);
  // Gives the folder the usual mode of /tmp, 1777: everybody may create files, but only their
  // owner may remove them. It is set after creation because the umask would have cut the write
  // bits.
  fs::permissions(root_ / "tmp", fs::perms::all | fs::perms::sticky_bit);
  fs::copy(TAVRIX_SSH_STANDIN_SHIMS, root_ / "shims", fs::copy_options::recursive);
  spit(ctl_dir() / "users", options_.user + ":" + options_.password + "\n");
  spit(ctl_dir() / "exec.log", "");
  try {
    start(0);
  } catch (...) {
    // A constructor that throws gets no destructor call, so the folder is removed here. The error
    // code keeps a failed removal from replacing the exception that is rethrown.
    std::error_code ec;
    fs::remove_all(root_, ec);
    throw;
  }
}

SshStandin::~SshStandin() {
  // The server goes first, since a process that still writes into the folder could make its
  // removal fail halfway.
  stop();
  std::error_code ec;
  fs::remove_all(root_, ec);
}

void SshStandin::start(int port) {
  int out[2];
  // O_CLOEXEC closes both pipe ends when the server program is loaded. The copy that dup2 makes as
  // descriptor 1 does not carry the flag, so the server's standard output stays connected.
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::string exe = TAVRIX_SSH_STANDIN_EXE;
  std::string sandbox = root_.string();
  std::string shims = (root_ / "shims").string();
  std::string port_s = std::to_string(port);
  std::string bind_s = options_.bind_address;
  // The arguments are built before the fork. A child forked from a process with several threads
  // may only make async-signal-safe calls until execv, which rules out allocating strings there.
  std::vector<char*> argv = {exe.data(),    const_cast<char*>("--sandbox"), sandbox.data(),
                             const_cast<char*>("--shims"), shims.data(),
                             const_cast<char*>("--port"),  port_s.data(),
                             const_cast<char*>("--bind"),  bind_s.data(),  nullptr};
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(out[1], 1);
    // Nothing of the test process (its SSH sockets above all) may stay open
    // in the server: a duplicate would keep a closed connection alive.
    syscall(SYS_close_range, 3U, ~0U, 0);
    // The signal mask survives execv. If the forking thread had SIGTERM blocked, the server would
    // inherit that and never react to the one stop() sends.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(exe.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and buffered output copied from
    // the test process; the parent sees the pipe end and reports the failed start.
    _exit(127);
  }
  // Set in the parent as well as in the child, because either may run first. Whichever wins, the
  // group exists before stop() can signal it by its negative number.
  setpgid(pid, pid);
  // While the parent held a write end, read_line() would never see the end of the pipe, and a
  // server that died at once would cost the full 15 seconds.
  close(out[1]);
  pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  std::string line;
  bool ok = read_line(out[0], line, deadline) && line.rfind("PORT ", 0) == 0;
  // The number follows the five characters of "PORT ", so "PORT 40022" gives 40022. The key below
  // likewise starts after the eight characters of "HOSTKEY ".
  if (ok) port_ = std::atoi(line.c_str() + 5);
  ok = ok && read_line(out[0], line, deadline) && line.rfind("HOSTKEY ", 0) == 0;
  if (ok) host_key_ = line.substr(8);
  // Only those two lines are read. The server's later writes to its standard output would meet a
  // closed pipe.
  close(out[0]);
  if (!ok) {
    stop();
    throw std::runtime_error("the SSH stand-in did not come up (see its error output above)");
  }
}

std::vector<std::pair<pid_t, std::string>> SshStandin::sandbox_process_list() const {
  // Everything a command of this sandbox started carries its control folder
  // in its environment, also a process that left the server's process group.
  const std::string mark = "TAVRIX_STANDIN_CTL=" + ctl_dir().string();
  std::vector<std::pair<pid_t, std::string>> out;
  std::error_code ec;
  // With the error code, a /proc that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // The variables in environ are separated by zero bytes and compared whole, so a sandbox whose
    // path merely begins with this one's does not match. The file of a process that has ended or
    // may not be read yields no variables, and that process is passed over.
    std::ifstream env(e.path() / "environ", std::ios::binary);
    bool ours = false;
    for (std::string var; std::getline(env, var, '\0');)
      if (var == mark) ours = true;
    if (!ours) continue;
    std::string comm;
    // The process may have ended since its environment was read; it is then listed with an empty
    // name.
    std::getline(std::ifstream(e.path() / "comm"), comm);
    out.emplace_back(static_cast<pid_t>(std::stol(name)), comm);
  }
  return out;
}

std::vector<std::string> SshStandin::sandbox_processes() const {
  std::vector<std::string> names;
  for (const auto& [pid, comm] : sandbox_process_list()) names.push_back(comm);
  return names;
}

// Does nothing when no server runs, so start() may call it after a failed start and the destructor
// may call it again. The strays are looked up before the server is signalled, then the group gets
// SIGTERM and up to 300 waits of 10 ms, about 3 seconds, before SIGKILL.
void SshStandin::stop() {
  if (pid_ <= 0) return;
  // Whatever escaped the server's process group (a session of its own) goes too.
  for (const auto& [pid, comm] : sandbox_process_list()) kill(pid, SIGKILL);
  kill(-pid_, SIGTERM);
  kill(pid_, SIGCONT);  // a frozen server must see the SIGTERM
  int st;
  bool reaped = false;
  for (int i = 0; i < 300 && !reaped; ++i) {
    if (waitpid(pid_, &st, WNOHANG) == pid_) reaped = true;
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Sent even when the server has already been reaped, because children that ignored SIGTERM may
  // still be in its group.
  kill(-pid_, SIGKILL);
  // SIGKILL cannot be caught or ignored, so this wait ends, and it keeps the dead server from
  // staying behind as a zombie.
  if (!reaped) waitpid(pid_, &st, 0);
  pid_ = -1;
}
#endif

std::string SshStandin::host_path(const fs::path& p) {
#ifdef _WIN32
  return host::unix_path(p);
#else
  return p.string();
#endif
}

fs::perms SshStandin::host_permissions(const fs::path& p) {
#ifdef _WIN32
  const std::string octal = host::output_of("stat -c %a " + sh_quote(host::unix_path(p)));
  // stat prints the mode as octal digits, so "640" is parsed in base 8. Empty output is replaced
  // by "0", since std::stoi throws on an empty string.
  return static_cast<fs::perms>(std::stoi(octal.empty() ? "0" : octal, nullptr, 8)) & fs::perms::mask;
#else
  return fs::status(p).permissions() & fs::perms::mask;
#endif
}

void SshStandin::add_user(const std::string& name, const std::string& password) {
  // Appends, so the user from the options and those added earlier stay in the list.
  spit(ctl_dir() / "users", name + ":" + password + "\n", true);
}

// Restarts the server on the same port, so that a client finds a known address with another key.
// The new key comes from the server's own start; the comparison at the end turns an unchanged one
// into an error.
void SshStandin::change_host_key() {
  int old = port_;
  std::string old_key = host_key_;
  stop();
  // The old listener's port can stay busy for a moment after the kill.
  for (int attempt = 0;; ++attempt) {
    try {
      start(old);
      break;
    } catch (...) {
      // Attempts 0 to 19 are each followed by a pause of 100 ms, about 2 seconds in all; the
      // failure of attempt 20 is passed on to the caller.
      if (attempt >= 20) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  if (host_key_ == old_key) throw std::runtime_error("the restarted stand-in kept its host key");
}

void SshStandin::write_ctl(const std::string& name, const std::string& content) const {
  spit(ctl_dir() / name, content);
}

void SshStandin::write_local_ini(const std::string& text) { spit(regime_dir() / "local.ini", text); }

std::optional<std::string> SshStandin::read_local_ini() const {
  return read_remote_file("/etc/regime/local.ini");
}

void SshStandin::remove_local_ini() {
  std::error_code ec;
  fs::remove(regime_dir() / "local.ini", ec);
}

// Translates a path as seen inside the sandbox to the folder behind it: the 12 characters of
// "/etc/regime/" are cut off, so "/etc/regime/local.ini" becomes local.ini in regime_dir(). Any
// other place throws, so that a test never touches the machine's own file of that name by mistake.
static fs::path map_remote(const SshStandin& s, const std::string& remote_path) {
  if (remote_path.rfind("/etc/regime/", 0) == 0) return s.regime_dir() / remote_path.substr(12);
  if (remote_path.rfind("/tmp/", 0) == 0) return s.tmp_dir() / remote_path.substr(5);
  throw std::invalid_argument("only /etc/regime/... and /tmp/... map out of the sandbox: " +
                              remote_path);
}

// A missing file gives nullopt and an empty one gives an empty string, so tests can tell a removed
// file from a cleared one.
std::optional<std::string> SshStandin::read_remote_file(const std::string& remote_path) const {
  bool found = false;
  std::string content = slurp(map_remote(*this, remote_path), &found);
  if (!found) return std::nullopt;
  return content;
}

void SshStandin::write_remote_file(const std::string& remote_path, const std::string& content) {
  spit(map_remote(*this, remote_path), content);
}

// Also drops the package's status file, so a state from an earlier set_package_state() does not
// outlast the change. A test that wants both must set the version first and the state after it.
void SshStandin::set_package_version(const std::string& package,
                                     std::optional<std::string> version) {
  fs::path p = ctl_dir() / "packages" / package;
  std::error_code ec;
  fs::remove(ctl_dir() / "packages" / (package + ".status"), ec);
  if (version) spit(p, *version);
  else fs::remove(p, ec);
}

std::optional<std::string> SshStandin::package_version(const std::string& package) const {
  bool found = false;
  std::string v = slurp(ctl_dir() / "packages" / package, &found);
  if (!found) return std::nullopt;
  return v;
}

// Concerns the package "regime" only, whichever packages have been given versions. With nullopt
// the status file is removed.
void SshStandin::set_package_state(std::optional<std::string> status) {
  fs::path p = ctl_dir() / "packages" / "regime.status";
  if (status) {
    spit(p, *status);
  } else {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

// The file's presence is the whole signal and its content stays empty. Clearing a flag that was
// never set is no error.
static void flag_file(const fs::path& p, bool on) {
  if (on) {
    spit(p, "");
  } else {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

void SshStandin::hold_dpkg_lock(bool on) { flag_file(ctl_dir() / "dpkg_lock", on); }
void SshStandin::set_postinst_fails(bool on) { flag_file(ctl_dir() / "apt" / "postinst_fails", on); }

void SshStandin::set_sudo_password(std::optional<std::string> password) {
  if (password) {
    write_ctl("sudo_password", *password);
  } else {
    std::error_code ec;
    fs::remove(ctl_dir() / "sudo_password", ec);
  }
}

int SshStandin::sudo_failures() const { return static_cast<int>(lines_of(ctl_dir() / "sudo_failures").size()); }

#ifdef _WIN32
void SshStandin::freeze() {
  if (pid_ > 0) host::run("kill -STOP " + std::to_string(pid_));
}
void SshStandin::thaw() {
  if (pid_ > 0) host::run("kill -CONT " + std::to_string(pid_));
}
#else
// Stops the server process alone, not its children. The kernel still completes TCP connections for
// its listening socket while the backlog has room, so a new client meets a server that hangs
// rather than a refused connection.
void SshStandin::freeze() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}
void SshStandin::thaw() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}
#endif

void SshStandin::set_internet(bool on) { write_ctl("internet", on ? "ok\n" : "fail\n"); }

void SshStandin::set_systemctl_result(int status, const std::string& stderr_text) {
  write_ctl("systemctl_status", std::to_string(status) + "\n");
  write_ctl("systemctl_stderr", stderr_text);
}

// Writes all four values on each call, so nothing is left from an earlier one. Failed with 3, 5
// and 60 gives the lines state=failed, exit_status=3, restarts=5 and since_ago=60. Stopped and
// Restarting are written in systemd's own words, inactive and activating.
void SshStandin::set_service(ServiceState state, int exit_status, int restarts, int since_ago_s) {
  const char* name = "active";
  switch (state) {
    case ServiceState::Active: name = "active"; break;
    case ServiceState::Failed: name = "failed"; break;
    case ServiceState::Stopped: name = "inactive"; break;
    case ServiceState::Restarting: name = "activating"; break;
    case ServiceState::NoUnit: name = "no-unit"; break;
    case ServiceState::NoSystemd: name = "no-systemd"; break;
  }
  write_ctl("service", std::string("state=") + name + "\nexit_status=" + std::to_string(exit_status) +
                           "\nrestarts=" + std::to_string(restarts) + "\nsince_ago=" + std::to_string(since_ago_s) +
                           "\n");
}

void SshStandin::set_disk_space(DiskSpace root, std::optional<DiskSpace> var) {
  // Bytes become whole units of 1024, rounded down: a size of 1073741824 with 1048576 free is
  // written as "1048576 1024".
  auto kb = [](const DiskSpace& d) {
    return std::to_string(d.size_bytes / 1024) + " " + std::to_string(d.free_bytes / 1024) + "\n";
  };
  write_ctl("df/root", kb(root));
  if (var) {
    write_ctl("df/var", kb(*var));
  } else {
    std::error_code ec;
    // Without a separate `var` its file has to go, or the numbers from an earlier call would still
    // be there.
    fs::remove(ctl_dir() / "df" / "var", ec);
  }
}

void SshStandin::set_clock_offset(long long seconds) { write_ctl("clock_offset", std::to_string(seconds) + "\n"); }

void SshStandin::set_journal(const std::string& text) { write_ctl("journal", text); }

void SshStandin::set_sudo_mode(SudoMode mode) {
  write_ctl("sudo_mode", mode == SudoMode::NoPassword ? "nopasswd\n" : "password\n");
}

void SshStandin::set_no_exit_status(bool on) {
  if (on) {
    write_ctl("no_exit_status", "");
  } else {
    std::error_code ec;
    fs::remove(ctl_dir() / "no_exit_status", ec);
  }
}

// Zero or a negative number removes the delay. std::to_string writes six decimals, so 0.5 is
// stored as 0.500000.
void SshStandin::set_shim_delay(const std::string& shim, double seconds) {
  fs::path p = ctl_dir() / "delay" / shim;
  if (seconds > 0) {
    spit(p, std::to_string(seconds) + "\n");
  } else {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

void SshStandin::set_shim_fault(const std::string& shim, std::optional<ShimFault> fault) {
  fs::path p = ctl_dir() / "fault" / shim;
  if (!fault) {
    std::error_code ec;
    fs::remove(p, ec);
    return;
  }
  fs::create_directories(p.parent_path());
  // The first line is the way the shim ends, and everything after it is the output, byte for byte.
  // Killed with the output "abc" is stored as "killed", a newline and "abc"; the output may be
  // empty or have several lines.
  spit(p, std::string(fault->ends == ShimFault::Killed ? "killed" : "exit0") + "\n" + fault->first_output);
}

// Returns one entry for each line of the log, with its escapes undone, so a command that itself
// had several lines comes back as a single entry.
std::vector<std::string> SshStandin::exec_log() const {
  std::vector<std::string> out;
  for (const auto& line : lines_of(ctl_dir() / "exec.log")) {
    std::string s;
    for (size_t i = 0; i < line.size(); ++i) {
      // A backslash followed by n becomes a newline, and before any other character it is dropped,
      // so two backslashes give one. A lone backslash at the end of a line is kept.
      if (line[i] == '\\' && i + 1 < line.size()) {
        ++i;
        s += line[i] == 'n' ? '\n' : line[i];
      } else {
        s += line[i];
      }
    }
    out.push_back(s);
  }
  return out;
}

std::vector<std::string> SshStandin::shim_log(const std::string& shim) const {
  return lines_of(ctl_dir() / "log" / (shim + ".log"));
}

// ---------------------------------------------------------------------------

namespace {

#ifdef _WIN32
using socket_t = SOCKET;
constexpr socket_t no_socket = INVALID_SOCKET;
void close_socket(socket_t fd) { closesocket(fd); }
socket_t tcp_socket(bool nonblocking) {
  // Winsock has to be started before a process opens its first socket, and call_once does so even
  // when several threads arrive together.
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
  socket_t fd = socket(AF_INET, SOCK_STREAM, 0);
  u_long on = 1;
  if (fd != no_socket && nonblocking) ioctlsocket(fd, FIONBIO, &on);
  return fd;
}
#else
using socket_t = int;
constexpr socket_t no_socket = -1;
void close_socket(socket_t fd) { close(fd); }
// SOCK_CLOEXEC keeps these sockets out of programs started by the test, where a copy would hold
// the port open after it was closed here.
socket_t tcp_socket(bool nonblocking) {
  return socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
}
#endif

// A listening socket on a loopback address (127.0.0.1 unless given) with a
// port of the kernel's choice; `addr` receives its address.
socket_t open_loopback_listener(int backlog, sockaddr_in& addr, const char* address = "127.0.0.1") {
  const socket_t fd = tcp_socket(false);
  addr = sockaddr_in{};
  addr.sin_family = AF_INET;
  if (inet_pton(AF_INET, address, &addr.sin_addr) != 1 || (ntohl(addr.sin_addr.s_addr) >> 24) != 127) {
    if (fd != no_socket) close_socket(fd);
    throw std::runtime_error("not a loopback address");
  }
  socklen_t len = sizeof addr;
  // The port in `addr` is still 0 at bind, which lets the kernel choose one; getsockname then
  // overwrites `addr` with the chosen port for the caller.
  if (fd == no_socket || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(fd, backlog) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (fd != no_socket) close_socket(fd);
    throw std::runtime_error("cannot open a loopback listener");
  }
  return fd;
}

}  // namespace

SilentSshListener::SilentSshListener() {
  sockaddr_in addr;
  // Nothing ever calls accept(). The kernel completes the connections that fit the backlog, and
  // each client then waits for an SSH greeting that does not come.
  fd_ = static_cast<intptr_t>(open_loopback_listener(64, addr));
  port_ = ntohs(addr.sin_port);
}

SilentSshListener::~SilentSshListener() {
  if (fd_ >= 0) close_socket(static_cast<socket_t>(fd_));
}

UnansweredPort::UnansweredPort(const std::string& address) {
  sockaddr_in addr;
  // Linux keeps room for one finished connection even with a backlog of 0, so the queue has to be
  // filled before connecting to this port gets no answer.
  fd_ = static_cast<intptr_t>(open_loopback_listener(0, addr, address.c_str()));
  port_ = ntohs(addr.sin_port);
  // Never accepted: these fill the accept queue, and later SYNs are dropped.
  for (int i = 0; i < 3; ++i) {
    // Non-blocking, because a connect that finds the queue full would otherwise hold up the
    // constructor until it timed out.
    const socket_t c = tcp_socket(true);
    ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The fillers stay open until the destructor, so that they keep their places in the queue.
    fillers_.push_back(static_cast<intptr_t>(c));
  }
  // The connects above return before their handshakes are done; the pause lets them take the queue
  // before a test tries the port.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

UnansweredPort::~UnansweredPort() {
  for (intptr_t c : fillers_) close_socket(static_cast<socket_t>(c));
  if (fd_ >= 0) close_socket(static_cast<socket_t>(fd_));
}

// Binds to a port of the kernel's choice and closes the socket without listening, so a connection
// to that port is refused. Nothing reserves the number afterwards, so it is meant for use right
// away.
int unused_loopback_port() {
  const socket_t fd = tcp_socket(false);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close_socket(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tavrix::test
