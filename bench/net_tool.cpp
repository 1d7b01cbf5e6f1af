// Helper of bench/probe and bench/fleet-real.
//
//   net_tool proxy <rtt-ms> <stats-file> <listen-ip>:<port>=<target-ip>:<port>...
//     A TCP proxy for each pair that adds <rtt-ms> of round trip: every byte
//     is held half of it on the way to the server and half on the way back,
//     and a connection reaches the server one and a half round trips after
//     the client's connect (the TCP handshake the client does not see, since
//     the proxy answers its SYN at once): the client's first bytes and the
//     server's first reply arrive as they would over such a link. Prints
//     "ready" once it listens; ends on SIGTERM, or when its parent ends.
//     For every connection that ends it appends one line to <stats-file>:
//       conn <listen-ip> answers <n> up <bytes> down <bytes> flights <C123 S456 …>
//     A flight is the data that arrived from one side before the other side
//     sent any (C: client to server, S: server to client); a server flight
//     that began before the client's last flight had reached the server
//     answers nothing the client waited on and shows as "s". Answers counts
//     the "S" flights: the round trips the client waited for, the TCP
//     handshake aside.
//   net_tool peak-pss <pid> <interval-ms>
//     Samples the summed proportional set size of <pid>'s descendants (not
//     <pid> itself) every <interval-ms> until <pid> is gone; prints the peak
//     in kB.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in parse_addr(const std::string& s) {
  const auto colon = s.rfind(':');
  sockaddr_in a{};
  a.sin_family = AF_INET;
  if (colon == std::string::npos || inet_pton(AF_INET, s.substr(0, colon).c_str(), &a.sin_addr) != 1) {
    std::fprintf(stderr, "net_tool: bad address %s\n", s.c_str());
    std::exit(2);
  }
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(s.c_str() + colon + 1)));
  return a;
}

struct Chunk {
  Clock::time_point due;
  std::string data;  // empty: the end of this direction
  size_t flight = 0;
};

struct Conn;

// One direction of a connection: what arrived from `from` waits in `queue`
// until its time, then goes to `to`.
struct Pipe {
  int from = -1, to = -1;
  std::deque<Chunk> queue;
  size_t written = 0;  // of queue.front()
  bool eof_read = false, eof_sent = false;
};

struct Conn {
  std::string listen_ip;
  sockaddr_in target{};
  int client = -1, server = -1;
  Clock::time_point opens;  // when the server side connects
  Pipe up, down;            // client to server, server to client
  char last = 0;
  struct Flight {
    char side;  // 'C', 'S'; 's' for a server flight that began before the client's last flight reached it
    long long bytes = 0;
    bool delivered = false;  // its first bytes reached the other side
  };
  std::vector<Flight> flights;
  long long bytes_up = 0, bytes_down = 0;
  bool dead = false;
};

int g_epoll = -1;
std::chrono::microseconds g_one_way{0};
std::string g_stats;
std::unordered_map<int, std::shared_ptr<Conn>> g_by_fd;
std::map<int, std::pair<std::string, sockaddr_in>> g_listeners;
std::vector<std::shared_ptr<Conn>> g_conns;

void watch(int fd, uint32_t events) {
  epoll_event e{};
  e.events = events;
  e.data.fd = fd;
  if (epoll_ctl(g_epoll, EPOLL_CTL_MOD, fd, &e) != 0) epoll_ctl(g_epoll, EPOLL_CTL_ADD, fd, &e);
}

// Watches one socket of a connection for what it still has to do: reading
// until its side has ended, writing while output waits.
void rewatch(Conn& c, int fd, bool want_out) {
  const Pipe& reads = fd == c.client ? c.up : c.down;
  uint32_t events = want_out ? uint32_t{EPOLLOUT} : 0;
  if (!reads.eof_read) events |= EPOLLIN | EPOLLRDHUP;
  if (events) {
    watch(fd, events);
  } else {
    epoll_event e{};
    epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, &e);
  }
}

void finish(Conn& c) {
  if (c.dead) return;
  c.dead = true;
  for (int fd : {c.client, c.server}) {
    if (fd < 0) continue;
    epoll_ctl(g_epoll, EPOLL_CTL_DEL, fd, nullptr);
    g_by_fd.erase(fd);
    close(fd);
  }
  std::ostringstream line;
  const auto answers = std::count_if(c.flights.begin(), c.flights.end(), [](const auto& f) { return f.side == 'S'; });
  line << "conn " << c.listen_ip << " answers " << answers << " up " << c.bytes_up << " down "
       << c.bytes_down << " flights";
  for (const auto& f : c.flights) line << ' ' << f.side << f.bytes;
  line << '\n';
  std::ofstream(g_stats, std::ios::app) << line.str();
}

void note_flight(Conn& c, char side, size_t n) {
  if (c.last != side) {
    char shown = side;
    // The client waited for a server flight only when it answers what the
    // client sent last (the first one answers the connection itself).
    const bool first = std::none_of(c.flights.begin(), c.flights.end(),
                                    [](const auto& f) { return f.side != 'C'; });
    if (side == 'S' && !first && !c.flights.back().delivered) shown = 's';
    c.flights.push_back({shown});
    c.last = side;
  }
  c.flights.back().bytes += static_cast<long long>(n);
}

void read_side(Conn& c, bool from_client) {
  Pipe& p = from_client ? c.up : c.down;
  if (p.eof_read) return;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(p.from, buf, sizeof buf);
    const auto now = Clock::now();
    auto due = now + g_one_way;
    if (from_client) due = std::max(due, c.opens + g_one_way);
    if (n > 0) {
      note_flight(c, from_client ? 'C' : 'S', static_cast<size_t>(n));
      (from_client ? c.bytes_up : c.bytes_down) += n;
      p.queue.push_back({due, std::string(buf, static_cast<size_t>(n)), c.flights.size() - 1});
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
      p.eof_read = true;
      p.queue.push_back({due, {}});
      // Nothing more comes from this side.
      if (p.from >= 0) {
        epoll_event e{};
        epoll_ctl(g_epoll, EPOLL_CTL_DEL, p.from, &e);
      }
      return;
    }
    if (errno == EAGAIN) return;
  }
}

// Writes what is due; returns false when the connection broke.
bool flush(Conn& c, Pipe& p, Clock::time_point now) {
  while (!p.queue.empty() && p.queue.front().due <= now && p.to >= 0) {
    Chunk& ch = p.queue.front();
    if (ch.data.empty()) {
      shutdown(p.to, SHUT_WR);
      p.eof_sent = true;
      p.queue.pop_front();
      continue;
    }
    const ssize_t n = write(p.to, ch.data.data() + p.written, ch.data.size() - p.written);
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return true;
      return false;
    }
    p.written += static_cast<size_t>(n);
    if (n > 0 && ch.flight < c.flights.size()) c.flights[ch.flight].delivered = true;
    if (p.written == ch.data.size()) {
      p.queue.pop_front();
      p.written = 0;
    }
  }
  return true;
}

void open_server(Conn& c) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&c.target), sizeof c.target) != 0 &&
      errno != EINPROGRESS) {
    close(fd);
    finish(c);
    return;
  }
  c.server = fd;
  c.up.to = fd;
  c.down.from = fd;
  g_by_fd[fd] = g_by_fd[c.client];
  watch(fd, EPOLLIN | EPOLLRDHUP);
}

int proxy(int argc, char** argv) {
  g_one_way = std::chrono::microseconds(std::atoll(argv[2]) * 1000 / 2);
  g_stats = argv[3];
  signal(SIGPIPE, SIG_IGN);
  g_epoll = epoll_create1(EPOLL_CLOEXEC);
  for (int i = 4; i < argc; ++i) {
    const std::string pair = argv[i];
    const auto eq = pair.find('=');
    if (eq == std::string::npos) {
      std::fprintf(stderr, "net_tool: expected LISTEN=TARGET, got %s\n", argv[i]);
      return 2;
    }
    const sockaddr_in l = parse_addr(pair.substr(0, eq));
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&l), sizeof l) != 0 || listen(fd, 1024) != 0) {
      std::fprintf(stderr, "net_tool: cannot listen on %s: %s\n", pair.substr(0, eq).c_str(),
                   std::strerror(errno));
      return 1;
    }
    g_listeners[fd] = {pair.substr(0, pair.find(':')), parse_addr(pair.substr(eq + 1))};
    watch(fd, EPOLLIN);
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) {
    // The next time something is due.
    auto next = Clock::time_point::max();
    for (const auto& c : g_conns) {
      if (c->dead) continue;
      if (c->server < 0) next = std::min(next, c->opens);
      for (const Pipe* p : {&c->up, &c->down})
        if (!p->queue.empty()) next = std::min(next, p->queue.front().due);
    }
    int timeout = -1;
    if (next != Clock::time_point::max()) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(next - Clock::now()).count();
      timeout = left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
    }
    epoll_event ev[256];
    const int n = epoll_wait(g_epoll, ev, 256, timeout);
    for (int i = 0; i < n; ++i) {
      const int fd = ev[i].data.fd;
      if (auto l = g_listeners.find(fd); l != g_listeners.end()) {
        for (;;) {
          const int cfd = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (cfd < 0) break;
          const int one = 1;
          setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          auto c = std::make_shared<Conn>();
          c->listen_ip = l->second.first;
          c->target = l->second.second;
          c->client = cfd;
          c->up.from = cfd;
          c->down.to = cfd;
          c->opens = Clock::now() + 3 * g_one_way;
          g_by_fd[cfd] = c;
          g_conns.push_back(c);
          watch(cfd, EPOLLIN | EPOLLRDHUP);
          if (g_one_way.count() == 0) open_server(*c);
        }
        continue;
      }
      auto it = g_by_fd.find(fd);
      if (it == g_by_fd.end()) continue;
      auto c = it->second;
      if (ev[i].events & EPOLLOUT) rewatch(*c, fd, false);
      if (ev[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) read_side(*c, fd == c->client);
    }
    const auto now = Clock::now();
    for (auto& c : g_conns) {
      if (c->dead) continue;
      if (c->server < 0 && c->opens <= now) open_server(*c);
      if (c->dead) continue;
      if (!flush(*c, c->up, now) || !flush(*c, c->down, now)) {
        finish(*c);
        continue;
      }
      for (Pipe* p : {&c->up, &c->down})
        if (!p->queue.empty() && p->queue.front().due <= now && p->to >= 0)
          rewatch(*c, p->to, true);
      if (c->up.eof_sent && c->down.eof_sent) finish(*c);
      else if ((c->up.eof_read && c->up.queue.empty() && c->down.eof_read && c->down.queue.empty()))
        finish(*c);
    }
    std::erase_if(g_conns, [](const auto& c) { return c->dead; });
  }
}

// A whole /proc file, empty when the process is gone (read errors included:
// streams would throw then).
std::string proc_file(const std::string& path) {
  std::string s;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

std::map<int, std::vector<int>> children_of() {
  std::map<int, std::vector<int>> kids;
  DIR* d = opendir("/proc");
  if (!d) return kids;
  while (dirent* e = readdir(d)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string s = proc_file("/proc/" + std::string(e->d_name) + "/stat");
    const auto close_paren = s.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(s.substr(close_paren + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    kids[ppid].push_back(pid);
  }
  closedir(d);
  return kids;
}

// The proportional set size: pages shared by the processes of the tree
// (the interpreter of 32 Ansible workers, say) count once in the sum.
long pss_kb(int pid) {
  const std::string s = proc_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
  const auto at = s.find("\nPss:");
  return at == std::string::npos ? 0 : std::atol(s.c_str() + at + 5);
}

int peak_pss(int pid, int interval_ms) {
  long peak = 0;
  for (;;) {
    {
      // Gone, or a zombie whose descendants have ended.
      const std::string s = proc_file("/proc/" + std::to_string(pid) + "/stat");
      const auto close_paren = s.rfind(')');
      if (close_paren == std::string::npos || s.compare(close_paren + 2, 1, "Z") == 0) break;
    }
    const auto kids = children_of();
    long sum = 0;
    std::vector<int> todo{pid};
    while (!todo.empty()) {
      const int p = todo.back();
      todo.pop_back();
      if (p != pid) sum += pss_kb(p);
      if (auto k = kids.find(p); k != kids.end()) todo.insert(todo.end(), k->second.begin(), k->second.end());
    }
    peak = std::max(peak, sum);
    std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
  }
  std::printf("%ld\n", peak);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "proxy" && argc >= 5) return proxy(argc, argv);
  if (mode == "peak-pss" && argc == 4) return peak_pss(std::atoi(argv[2]), std::atoi(argv[3]));
  std::fprintf(stderr,
               "usage: net_tool proxy <rtt-ms> <stats-file> <listen>=<target>... | "
               "net_tool peak-pss <pid> <interval-ms>\n");
  return 2;
}
