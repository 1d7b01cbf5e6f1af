// tavrix_ssh_standin: a small SSH server on 127.0.0.1 for the tests.
//
//   tavrix_ssh_standin --sandbox DIR --shims DIR [--port N]
//
// Prints "PORT <n>" and "HOSTKEY <type> <base64>" on stdout once it listens
// (a fresh ed25519 key per start). Logins and passwords come from
// DIR/ctl/users ("name:password" per line), read at every authentication.
// Every command runs as real bash inside the sandbox: an anchor process made
// at start-up holds private mount and network namespaces (an overlay on /etc,
// DIR/regime over /etc/regime, DIR/tmp over /tmp, a private loopback), and
// each child enters them before it runs bash.
//
// Fault switches read from DIR/ctl: "no_exit_status" (present: channels end
// without an exit status).
#include <fcntl.h>
#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <libssh/server.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string g_sandbox;
std::string g_shims;
pid_t g_anchor = -1;
// Handles on the anchor's namespaces. As root g_ns_user stays -1, which makes exec_in_sandbox()
// skip that step.
int g_ns_user = -1, g_ns_net = -1, g_ns_mnt = -1;
int g_root = -1;  // the anchor's root directory
bool g_userns = false;

std::mutex g_children_mu;
// Each entry is a bash pid that is also its group's id. It is erased once the child is reaped, so
// that on_terminate() does not signal a number that has passed to another process.
std::set<pid_t> g_children;  // process groups of running commands
std::mutex g_log_mu;

// std::exit does not end the anchor, so it is killed first. The closed stdout lets a waiting
// SshStandin::start() fail at once.
void die(const std::string& what) {
  std::fprintf(stderr, "tavrix_ssh_standin: %s\n", what.c_str());
  if (g_anchor > 0) kill(g_anchor, SIGKILL);
  std::exit(1);
}

std::string ctl(const std::string& name) { return g_sandbox + "/ctl/" + name; }

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// The password of `user` from ctl/users, or false when there is no such login.
bool lookup_password(const std::string& user, std::string& password) {
  std::ifstream in(ctl("users"));
  std::string line;
  while (std::getline(in, line)) {
    // The first colon splits the line, so a password may contain colons and a name may not:
    // bob:a:b means the password a:b. A line without a colon is passed over, and the first
    // matching name wins.
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (line.substr(0, colon) == user) {
      password = line.substr(colon + 1);
      return true;
    }
  }
  return false;
}

// A command has to stay on one line, as SshStandin::exec_log() returns one entry per line.
// Escaping the backslash too keeps a typed backslash and n apart from a real newline.
void log_exec(const std::string& command) {
  std::string escaped;
  for (char c : command) {
    if (c == '\\') escaped += "\\\\";
    else if (c == '\n') escaped += "\\n";
    else escaped += c;
  }
  std::lock_guard<std::mutex> lock(g_log_mu);
  std::ofstream(ctl("exec.log"), std::ios::app) << escaped << '\n';
}

// ---- the sandbox anchor ----------------------------------------------------

const char* kAnchorScript = R"(set -e
sb=$1
mkdir -p "$sb/ovl"
mount -t tmpfs tmpfs "$sb/ovl"
mkdir -p "$sb/ovl/upper" "$sb/ovl/work"
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$sb/ovl/upper,workdir=$sb/ovl/work" /etc
mkdir -p /etc/regime
mount --bind "$sb/regime" /etc/regime
mount --bind "$sb/tmp" /tmp
ip link set lo up
echo ready
exec sleep infinity
)";

void start_anchor() {
  int out[2];
  if (pipe(out) != 0) die("pipe");
  g_userns = geteuid() != 0;
  std::vector<std::string> args = {"unshare"};
  if (g_userns) args.push_back("-r");
  for (const char* a : {"--mount", "--net", "--propagation", "private", "--", "/bin/sh", "-c"})
    args.push_back(a);
  args.push_back(kAnchorScript);
  // After -c and the script, sh takes the next argument as $0 and the one behind it as $1, so the
  // path needs no quoting in the script's text.
  args.push_back("sh");
  args.push_back(g_sandbox);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) die("fork");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    execvp("unshare", argv.data());
    _exit(127);
  }
  // With this copy closed, a script that stops early (set -e) ends the loop below by end of file,
  // and got is not "ready".
  close(out[1]);
  g_anchor = pid;
  std::string got;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') got += c;
  close(out[0]);
  if (got != "ready") die("sandbox set-up failed");

  // unshare, sh and sleep replace one another by exec, so the forked pid is still the anchor's.
  // The handles are opened only after "ready": earlier, /proc could still show the server's own
  // namespaces.
  auto ns = [&](const char* name) {
    std::string path = "/proc/" + std::to_string(pid) + "/ns/" + name;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) die("cannot open " + path);
    return fd;
  };
  if (g_userns) g_ns_user = ns("user");
  g_ns_net = ns("net");
  g_ns_mnt = ns("mnt");
  const std::string root = "/proc/" + std::to_string(pid) + "/root";
  g_root = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (g_root < 0) die("cannot open " + root);
}

// ---- children ---------------------------------------------------------------

struct ChildSpec {
  std::vector<std::string> args;
  std::vector<std::string> env;
};

ChildSpec bash_spec(const std::string& user, const char* command, const std::string& term) {
  ChildSpec s;
  s.args = {"bash"};
  if (command) {
    s.args.push_back("-c");
    s.args.push_back(command);
  } else {
    s.args.push_back("-i");
  }
  // The shims' folder leads PATH, so a bare name such as sudo finds the shim before the system's
  // program. This list is the child's whole environment.
  s.env = {"PATH=" + g_shims + ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
           "HOME=" + g_sandbox + "/home",
           "USER=" + user,
           "LOGNAME=" + user,
           "SHELL=/bin/bash",
           "LANG=C.UTF-8",
           "TAVRIX_STANDIN_CTL=" + g_sandbox + "/ctl",
           "PS1=" + user + "@standin:~$ "};
  if (!term.empty()) s.env.push_back("TERM=" + term);
  return s;
}

// Runs in the forked child: enters the sandbox and execs bash. Only
// async-signal-safe calls from here on (the parent has threads).
[[noreturn]] void exec_in_sandbox(char** argv, char** envp, const char* home) {
  // The user namespace comes first because it grants the rights the other two need. setns refuses
  // it to a process with several threads, but a forked child has one.
  if (g_ns_user >= 0 && setns(g_ns_user, CLONE_NEWUSER) != 0) _exit(126);
  if (setns(g_ns_net, CLONE_NEWNET) != 0) _exit(126);
  if (setns(g_ns_mnt, CLONE_NEWNS) != 0) _exit(126);
  // Entering a mount namespace also moves the root to that namespace's own
  // root: inside a chroot that would be the host's, and a command's writes
  // to /etc or /tmp would land outside the sandbox. Take the anchor's root.
  if (fchdir(g_root) != 0 || chroot(".") != 0) _exit(126);
  if (chdir(home) != 0) _exit(126);
  // Closes everything from descriptor 3 up, including the namespace and root handles, so it has to
  // come after their use. A client socket or pipe end of another session left open here would hold
  // back its end of file.
  syscall(SYS_close_range, 3U, ~0U, 0);
  // main() blocks SIGTERM, SIGINT and SIGHUP and ignores SIGPIPE, and both the mask and ignored
  // signals survive execve. Without these resets the commands would inherit that.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGINT, SIG_DFL);
  execve("/bin/bash", argv, envp);
  // 126 above means that entering the sandbox failed, 127 that bash did not start. _exit keeps the
  // child from flushing its copy of the server's stdio buffers.
  _exit(127);
}

struct Argv {
  std::vector<std::string> store_args, store_env;
  std::vector<char*> argv, envp;
  // Builds the null-terminated arrays execve wants. They point into this object's own strings, so
  // it must not be copied, nor its stores changed afterwards.
  explicit Argv(ChildSpec s) : store_args(std::move(s.args)), store_env(std::move(s.env)) {
    for (auto& a : store_args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : store_env) envp.push_back(e.data());
    envp.push_back(nullptr);
  }
};

// ---- sessions and channels --------------------------------------------------

struct Session;

// State of one SSH channel and the one command it may run. libssh and the event loop hold its
// address, so it lives behind a unique_ptr and must not move.
struct Channel {
  Session* session = nullptr;
  ssh_channel ch = nullptr;
  ssh_channel_callbacks_struct cb{};
  pid_t pid = -1;
  // Becomes readable when the child ends, so one poll can wait for exits and output together.
  int pidfd = -1;
  int in_fd = -1;   // child's stdin (pipe) or the pty master
  int out_fd = -1;  // child's stdout, or the pty master
  int err_fd = -1;
  bool pty = false;
  std::string term = "xterm";
  int cols = 80, rows = 24;
  // All three must be true before the exit status is sent: a command may have ended with output
  // still in its pipes.
  bool out_eof = false, err_eof = false, exited = false;
  int status = 0;
  bool finished = false;   // exit status and close sent
  bool client_closed = false;
  // Filled by the callbacks and emptied by serve() after the poll, so that the event's list does
  // not change during it.
  std::vector<int> fds_to_remove;
};

// One client connection. It lives on the stack of its serve() thread, which also runs its
// callbacks, so its fields need no lock.
struct Session {
  ssh_session s = nullptr;
  ssh_event event = nullptr;
  std::string user;
  bool authenticated = false;
  std::list<std::unique_ptr<Channel>> channels;
  ssh_server_callbacks_struct server_cb{};
};

void register_child(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_children_mu);
  g_children.insert(pid);
}

// Ends the whole process group, including what bash started in it. A child already reaped by
// on_exit() gets no signal, since its number may have been reused.
void kill_child(Channel& c) {
  if (c.pid > 0 && !c.exited) {
    kill(-c.pid, SIGKILL);
    int st;
    waitpid(c.pid, &st, 0);
    c.exited = true;
  }
  if (c.pid > 0) {
    std::lock_guard<std::mutex> lock(g_children_mu);
    g_children.erase(c.pid);
  }
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

int on_output(socket_t fd, int revents, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  bool is_err = fd == c->err_fd && !c->pty;
  char buf[16384];
  ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) {
    if (!c->client_closed) {
      if (is_err) ssh_channel_write_stderr(c->ch, buf, n);
      else ssh_channel_write(c->ch, buf, n);
    }
    return 0;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
  // EOF, or EIO from a pty master whose slave side is gone.
  if (is_err) c->err_eof = true;
  else {
    // A pty has one stream for both outputs, so its end has to set err_eof too; otherwise serve()
    // would wait for a stderr that does not exist.
    c->out_eof = true;
    if (c->pty) c->err_eof = true;
  }
  c->fds_to_remove.push_back(fd);
  return 0;
}

int on_exit(socket_t fd, int revents, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  int st;
  if (waitpid(c->pid, &st, WNOHANG) == c->pid) {
    c->exited = true;
    // A child ended by a signal reports 128 plus the signal's number, as shells do: SIGKILL (9)
    // gives 137.
    c->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    c->fds_to_remove.push_back(fd);
    std::lock_guard<std::mutex> lock(g_children_mu);
    g_children.erase(c->pid);
  }
  return 0;
}

bool spawn(Channel& c, const char* command) {
  Argv a(bash_spec(c.session->user, command, c.pty ? c.term : ""));
  std::string home = g_sandbox + "/home";
  pid_t pid;
  if (c.pty) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(c.cols);
    ws.ws_row = static_cast<unsigned short>(c.rows);
    int master = -1;
    pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return false;
    if (pid == 0) exec_in_sandbox(a.argv.data(), a.envp.data(), home.c_str());
    // One descriptor in two fields, so release_channel() must close it only once.
    c.in_fd = c.out_fd = master;
  } else {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return false;
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      setpgid(0, 0);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      exec_in_sandbox(a.argv.data(), a.envp.data(), home.c_str());
    }
    setpgid(pid, pid);
    // A write end of out or err kept open here would mean that on_output() never sees their end of
    // file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    c.in_fd = in[1];
    c.out_fd = out[0];
    c.err_fd = err[0];
  }
  c.pid = pid;
  register_child(pid);
  // A child that has already ended is still unreaped here, so its pidfd can be opened and reports
  // the exit at the next poll.
  c.pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  ssh_event_add_fd(c.session->event, c.out_fd, POLLIN, on_output, &c);
  if (c.err_fd >= 0) ssh_event_add_fd(c.session->event, c.err_fd, POLLIN, on_output, &c);
  if (c.pidfd >= 0) ssh_event_add_fd(c.session->event, c.pidfd, POLLIN, on_exit, &c);
  return true;
}

int ch_data(ssh_session, ssh_channel, void* data, uint32_t len, int, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  // Returning len tells libssh that the data was used up; a smaller number would leave the rest in
  // its buffer. in_fd is -1 before a command starts and after the client's EOF.
  if (c->in_fd < 0) return static_cast<int>(len);
  const char* p = static_cast<const char*>(data);
  uint32_t done = 0;
  while (done < len) {
    ssize_t n = write(c->in_fd, p + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // the command no longer reads: drop the rest
    }
    done += static_cast<uint32_t>(n);
  }
  return static_cast<int>(len);
}

void ch_eof(ssh_session, ssh_channel, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  // Closing the pipe gives the command its end of input. A pty master also carries the output, so
  // it stays open.
  if (!c->pty) close_fd(c->in_fd);
}

void ch_close(ssh_session, ssh_channel, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  // Only noted here; serve() frees the channel after the poll, not inside its own callback.
  c->client_closed = true;
}

int ch_pty(ssh_session, ssh_channel, const char* term, int width, int height, int, int,
           void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  c->pty = true;
  c->term = term ? term : "xterm";
  c->cols = width;
  c->rows = height;
  return 0;
}

int ch_winch(ssh_session, ssh_channel, int width, int height, int, int, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  c->cols = width;
  c->rows = height;
  if (c->pty && c->in_fd >= 0) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(width);
    ws.ws_row = static_cast<unsigned short>(height);
    ioctl(c->in_fd, TIOCSWINSZ, &ws);
  }
  return 0;
}

int ch_shell(ssh_session, ssh_channel, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  if (c->pid > 0) return 1;
  return spawn(*c, nullptr) ? 0 : 1;
}

int ch_exec(ssh_session, ssh_channel, const char* command, void* userdata) {
  auto* c = static_cast<Channel*>(userdata);
  if (c->pid > 0) return 1;
  log_exec(command);
  c->pty = false;  // an exec after a pty request still gets pipes: simpler and enough here
  return spawn(*c, command) ? 0 : 1;
}

int auth_password(ssh_session, const char* user, const char* password, void* userdata) {
  auto* s = static_cast<Session*>(userdata);
  std::string expected;
  if (lookup_password(user, expected) && expected == password) {
    s->user = user;
    s->authenticated = true;
    return SSH_AUTH_SUCCESS;
  }
  return SSH_AUTH_DENIED;
}

ssh_channel open_session_channel(ssh_session session, void* userdata) {
  auto* s = static_cast<Session*>(userdata);
  // Returning null refuses the channel, so no command runs before a login has succeeded.
  if (!s->authenticated) return nullptr;
  auto c = std::make_unique<Channel>();
  c->session = s;
  c->ch = ssh_channel_new(session);
  if (!c->ch) return nullptr;
  c->cb.userdata = c.get();
  c->cb.channel_data_function = ch_data;
  c->cb.channel_eof_function = ch_eof;
  c->cb.channel_close_function = ch_close;
  c->cb.channel_pty_request_function = ch_pty;
  c->cb.channel_pty_window_change_function = ch_winch;
  c->cb.channel_shell_request_function = ch_shell;
  c->cb.channel_exec_request_function = ch_exec;
  // Fills in the struct's size, by which libssh tells which members it may use.
  ssh_callbacks_init(&c->cb);
  ssh_set_channel_callbacks(c->ch, &c->cb);
  ssh_channel ch = c->ch;
  s->channels.push_back(std::move(c));
  return ch;
}

// The order matters: kill, take the descriptors out of the event, then close them. A number closed
// too early could be reused by another session's thread and still be polled here.
void release_channel(Session& s, Channel& c) {
  kill_child(c);
  for (int* fd : {&c.out_fd, &c.err_fd, &c.pidfd}) {
    if (*fd >= 0) ssh_event_remove_fd(s.event, *fd);
  }
  if (c.pty) c.in_fd = -1;  // the same descriptor as out_fd
  close_fd(c.in_fd);
  close_fd(c.out_fd);
  close_fd(c.err_fd);
  close_fd(c.pidfd);
}

void serve(ssh_session session) {
  Session s;
  s.s = session;
  s.server_cb.userdata = &s;
  s.server_cb.auth_password_function = auth_password;
  s.server_cb.channel_open_request_session_function = open_session_channel;
  ssh_callbacks_init(&s.server_cb);
  ssh_set_server_callbacks(session, &s.server_cb);
  ssh_set_auth_methods(session, SSH_AUTH_METHOD_PASSWORD);

  if (ssh_handle_key_exchange(session) == SSH_OK) {
    s.event = ssh_event_new();
    ssh_event_add_session(s.event, session);
    for (;;) {
      int rc = ssh_event_dopoll(s.event, 200);
      if (rc == SSH_ERROR) break;
      if (ssh_get_status(session) & (SSH_CLOSED | SSH_CLOSED_ERROR)) break;
      for (auto it = s.channels.begin(); it != s.channels.end();) {
        Channel& c = **it;
        for (int fd : c.fds_to_remove) {
          ssh_event_remove_fd(s.event, fd);
          if (fd == c.pidfd) close_fd(c.pidfd);
        }
        c.fds_to_remove.clear();
        // Waiting for both ends of file keeps output from being cut off. A background process that
        // holds stdout open therefore keeps the channel open as well.
        if (!c.finished && c.pid > 0 && c.exited && c.out_eof && c.err_eof && !c.client_closed) {
          if (!exists(ctl("no_exit_status"))) ssh_channel_request_send_exit_status(c.ch, c.status);
          // The exit status goes out before the close, after which the channel carries nothing
          // more.
          ssh_channel_send_eof(c.ch);
          ssh_channel_close(c.ch);
          c.finished = true;
        }
        // Either the client closed first, and a command still running is killed, or the server
        // closed and the client has answered.
        if (c.client_closed || (c.finished && ssh_channel_is_closed(c.ch))) {
          release_channel(s, c);
          if (!c.finished) ssh_channel_close(c.ch);
          // libssh keeps a freed channel until the peer's close arrives and
          // then runs its callbacks: they must not point into the Channel
          // erased below.
          ssh_remove_channel_callbacks(c.ch, &c.cb);
          ssh_channel_free(c.ch);
          it = s.channels.erase(it);
          continue;
        }
        ++it;
      }
    }
  }
  // Reached when the connection ends or the key exchange fails. Running commands are killed, and
  // callbacks are detached before the Channels they point to are destroyed.
  for (auto& c : s.channels) {
    release_channel(s, *c);
    ssh_remove_channel_callbacks(c->ch, &c->cb);
  }
  s.channels.clear();
  if (s.event) {
    ssh_event_remove_session(s.event, session);
    ssh_event_free(s.event);
  }
  ssh_disconnect(session);
  ssh_free(session);
}

[[noreturn]] void on_terminate() {
  {
    // This runs on the thread that waits in sigwait, not in a signal handler, so it may take a
    // lock. Commands have groups of their own, which a signal to the server's group does not
    // reach.
    std::lock_guard<std::mutex> lock(g_children_mu);
    for (pid_t pid : g_children) kill(-pid, SIGKILL);
  }
  if (g_anchor > 0) kill(g_anchor, SIGKILL);
  _exit(0);
}

}  // namespace

// The order of set-up matters: signals are blocked before the first thread exists, the anchor
// stands before a client can connect, and the port is printed once the server listens.
int main(int argc, char** argv) {
  int port = 0;
  std::string bind_address = "127.0.0.1";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--sandbox") g_sandbox = argv[i + 1];
    else if (k == "--shims") g_shims = argv[i + 1];
    else if (k == "--port") port = std::atoi(argv[i + 1]);
    else if (k == "--bind") bind_address = argv[i + 1];
  }
  // Loopback only: a stand-in never listens where the network could reach it.
  if (bind_address.rfind("127.", 0) != 0) die("--bind takes a 127.0.0.0/8 address");
  if (g_sandbox.empty() || g_shims.empty())
    die("usage: --sandbox DIR --shims DIR [--port N] [--bind 127.x.y.z]");
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  signal(SIGPIPE, SIG_IGN);

  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigaddset(&term, SIGINT);
  sigaddset(&term, SIGHUP);
  // Threads started later inherit this mask, so these signals wait for the sigwait thread.
  pthread_sigmask(SIG_BLOCK, &term, nullptr);
  std::thread([term] {
    int sig;
    sigwait(&term, &sig);
    on_terminate();
  }).detach();

  start_anchor();

  ssh_init();
  ssh_key key = nullptr;
  if (ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key) != SSH_OK) die("key generation failed");
  char* b64 = nullptr;
  ssh_pki_export_pubkey_base64(key, &b64);
  std::string key_line = std::string(ssh_key_type_to_char(ssh_key_type(key))) + " " + b64;
  ssh_string_free_char(b64);

  ssh_bind bind = ssh_bind_new();
  bool no = false;
  // Keeps libssh from reading the machine's own server configuration, which could change what the
  // tests see.
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_PROCESS_CONFIG, &no);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, bind_address.c_str());
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
  ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
  if (ssh_bind_listen(bind) != SSH_OK) die(std::string("listen: ") + ssh_get_error(bind));

  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr*>(&addr), &len);
  std::printf("PORT %d\nHOSTKEY %s\n", ntohs(addr.sin_port), key_line.c_str());
  // Into a pipe stdout is fully buffered; without the flush the waiting test would time out.
  std::fflush(stdout);

  for (;;) {
    ssh_session session = ssh_new();
    if (ssh_bind_accept(bind, session) != SSH_OK) {
      ssh_free(session);
      continue;
    }
    long timeout = 30;
    ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
    // Like sshd on interactive sessions: no Nagle delay on small replies.
    int on = 1;
    setsockopt(ssh_get_fd(session), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // serve() owns the session from here and frees it. Nobody joins the thread; on_terminate()
    // ends the process with such threads still running.
    std::thread(serve, session).detach();
  }
}
