// A little over the usual size: libssh's adapter whole. The connection (TCP,
// host key, login) and its exec and shell channels share the session's
// time-outs and the state that says whether the session is still open.
#include "platform/ssh_client.h"

#include <libssh/libssh.h>

#include "platform/library_errors.h"
#include "platform/text.h"

#ifdef __linux__
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#elif defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <string>
#endif

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

namespace tavrix {

namespace {

using Clock = std::chrono::steady_clock;

// call_once lets several threads open their first connections at the same moment: one runs
// ssh_init, the others wait until it has finished.
void ensure_init() {
  static std::once_flag once;
  std::call_once(once, [] { ssh_init(); });
}

// The session's last error for the user: what it means in Russian, libssh's
// own words in parentheses; `sentence` when the words say nothing we know.
// `timeout_s` is the wait that a timeout ran out of.
std::string error_text(ssh_session s, const char* sentence, long timeout_s = 0) {
  // The text belongs to the session and a later libssh call may overwrite it, so it is used at
  // once. A null session gives empty words.
  const char* e = s ? ssh_get_error(s) : nullptr;
  const std::string_view words = e ? e : "";
  return library_error_text(classify_ssh_error(words), words, sentence,
                            std::chrono::seconds(timeout_s));
}

// For waits that are timed here rather than by libssh, where the session holds no error to quote.
std::string timeout_text(int timeout_s) {
  return net_failure_sentence(NetFailure::Timeout, std::chrono::seconds(timeout_s));
}

// Runs `body` with the session's protocol timeout set to timeout_s, so that
// blocking protocol steps (opening a channel, requests) obey the caller's
// limit rather than the connect timeout.
template <typename F>
auto with_session_timeout(ssh_session s, int timeout_s, long normal_s, F body) {
  // Zero or a negative limit leaves the connection's own timeout in force. With timeout_s 30 and
  // normal_s 10, the body runs under 30 s and later steps are back to 10 s.
  if (timeout_s > 0) {
    long t = timeout_s;
    ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &t);
  }
  // A destructor does the restoring, so it happens after the body's result is computed and also
  // when the body throws.
  struct Restore {
    ssh_session s;
    int timeout_s;
    long normal_s;
    ~Restore() {
      if (timeout_s > 0) ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &normal_s);
    }
  } restore{s, timeout_s, normal_s};
  return body();
}

// The caller owns the returned channel. On failure the message is built before the channel is
// freed, because freeing may touch the session and its error. The wait named in it is the one that
// applied: with timeout_s -1 and normal_s 10 it is 10 s.
ssh_channel open_channel(ssh_session s, int timeout_s, long normal_s) {
  ssh_channel ch = ssh_channel_new(s);
  if (!ch) throw SshError(error_text(s, "Не удалось создать канал SSH"));
  int rc = with_session_timeout(s, timeout_s, normal_s, [&] { return ssh_channel_open_session(ch); });
  if (rc != SSH_OK) {
    std::string text = error_text(s, "Не удалось открыть канал SSH", timeout_s > 0 ? timeout_s : normal_s);
    ssh_channel_free(ch);
    throw SshError(text);
  }
  return ch;
}

// The session as its channels see it: once the connection is closed,
// libssh has freed every channel with it, and a channel object left over
// must not touch its handle any more.
struct SessionRef {
  ssh_session s = nullptr;
  // Set once, by the connection's close, and not reset: a closed session is not reopened.
  bool closed = false;
};
using SessionPtr = std::shared_ptr<SessionRef>;

// Clears the caller's handle, so an explicit close followed by the destructor releases the channel
// once. On a closed session the handle is only dropped, since freeing it again would be a double
// free.
void release_channel(const SessionPtr& ref, ssh_channel& ch) noexcept {
  if (!ch) return;
  if (ref && !ref->closed) {
    if (ssh_channel_is_open(ch)) ssh_channel_close(ch);
    ssh_channel_free(ch);
  }
  ch = nullptr;
}

// A write may take fewer bytes than offered, so the view advances by what was taken. Chunks of at
// most 1 MiB keep the size within uint32_t: 2.5 MiB goes out as 1, 1 and 0.5 MiB if each write is
// taken whole. Zero counts as failure, otherwise the loop could spin without progress.
void write_all(ssh_session s, ssh_channel ch, std::string_view data) {
  while (!data.empty()) {
    uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 20));
    int n = ssh_channel_write(ch, data.data(), chunk);
    if (n <= 0) throw SshError(error_text(s, "Ошибка записи в канал SSH"));
    data.remove_prefix(static_cast<size_t>(n));
  }
}

// A peer that vanishes without a reset (power cut, dropped route) shows up
// as a broken socket within about a minute instead of the kernel's hours.
void enable_tcp_keepalive(socket_t fd) {
#ifdef __linux__
  if (fd == SSH_INVALID_SOCKET) return;
  int on = 1, idle = 30, interval = 10, count = 3;
  unsigned int user_timeout_ms = 60000;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  // Data sent and never acknowledged (the keep-alive requests among it)
  // fails the socket after this long.
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &user_timeout_ms, sizeof user_timeout_ms);
#elif defined(_WIN32)
  if (fd == SSH_INVALID_SOCKET) return;
  // Probes after 30 s of silence, then every 10 s (Windows gives up after
  // ten unanswered ones).
  tcp_keepalive ka{};
  ka.onoff = 1;
  ka.keepalivetime = 30000;
  ka.keepaliveinterval = 10000;
  DWORD returned = 0;
  WSAIoctl(fd, SIO_KEEPALIVE_VALS, &ka, sizeof ka, nullptr, 0, &returned, nullptr, nullptr);
#else
  (void)fd;
#endif
}

#ifdef _WIN32
// libssh's stand-in for poll() on Windows, built on select(), never looks at
// the exception set, where Winsock reports a failed connect: a closed port
// would cost the whole timeout and read as a silent server. The TCP connect
// is therefore made here and the connected socket handed to libssh. A name
// that does not resolve is left to libssh, which says so in its own words.
socket_t connect_tcp(const std::string& host, int port, long timeout_s) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found)
    return SSH_INVALID_SOCKET;
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> hold(found, &freeaddrinfo);
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_s);
  int last = 0;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const SOCKET fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (fd == INVALID_SOCKET) {
      last = WSAGetLastError();
      continue;
    }
    u_long nonblocking = 1;
    ioctlsocket(fd, FIONBIO, &nonblocking);
    int err = ::connect(fd, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0 ? 0 : WSAGetLastError();
    if (err == WSAEWOULDBLOCK) {
      const auto left = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count());
      timeval tv{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
      fd_set writable, failed;
      FD_ZERO(&writable);
      FD_ZERO(&failed);
      FD_SET(fd, &writable);
      FD_SET(fd, &failed);
      const int n = select(0, nullptr, &writable, &failed, &tv);
      if (n == 0) {
        closesocket(fd);
        throw SshError(library_error_text(NetFailure::Timeout, "Timeout connecting to " + host, {},
                                          std::chrono::seconds(timeout_s)));
      }
      int so_error = 0;
      int len = sizeof so_error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &len);
      err = n < 0 ? WSAGetLastError() : (FD_ISSET(fd, &failed) && so_error == 0 ? WSAECONNREFUSED : so_error);
    }
    if (err == 0) {
      u_long blocking = 0;
      ioctlsocket(fd, FIONBIO, &blocking);
      return fd;
    }
    closesocket(fd);
    last = err;
  }
  // The words a POSIX system has for them, so that they read as on Linux.
  const char* words = nullptr;
  switch (last) {
    case WSAECONNREFUSED: words = "Connection refused"; break;
    case WSAENETUNREACH: words = "Network is unreachable"; break;
    case WSAEHOSTUNREACH: words = "No route to host"; break;
    case WSAENETDOWN: words = "Network is down"; break;
    case WSAEHOSTDOWN: words = "Host is down"; break;
    case WSAETIMEDOUT: words = "Connection timed out"; break;
    default: break;
  }
  const std::string text = words ? std::string(words) : "Winsock error " + std::to_string(last);
  throw SshError(library_error_text(classify_ssh_error(text), text, "Не удалось подключиться к серверу",
                                    std::chrono::seconds(timeout_s)));
}
#endif

}  // namespace

// ---- exec channel -------------------------------------------------------------

struct SshExecChannel::Impl {
  SessionPtr ref;
  ssh_session s = nullptr;
  ssh_channel ch = nullptr;
  int timeout_s = -1;
  size_t max_output = kSshMaxCommandOutput;
  // Set when the Impl is created, before the channel is opened, so opening time and any pause
  // before reading count towards the deadline.
  Clock::time_point started = Clock::now();
  std::chrono::seconds deadline{kSshCommandDeadlineS};
  // False after close() on the channel, which clears ch, and after the connection was closed.
  // Needs ref to be set, which exec does first.
  bool usable() const { return ch && !ref->closed; }
  ~Impl() { release_channel(ref, ch); }
};

// The special members are defined here because unique_ptr needs the complete Impl to destroy it. A
// moved-from channel has a null impl_, hence the check at the start of the methods.
SshExecChannel::SshExecChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshExecChannel::SshExecChannel(SshExecChannel&&) noexcept = default;
SshExecChannel& SshExecChannel::operator=(SshExecChannel&&) noexcept = default;
SshExecChannel::~SshExecChannel() = default;

void SshExecChannel::write(std::string_view data) {
  if (!impl_ || !impl_->usable()) throw SshError("Канал SSH закрыт");
  write_all(impl_->s, impl_->ch, data);
}

// Only the input direction ends; output can still be read. A command that reads its input to the
// end, such as a filter, may not finish before this.
void SshExecChannel::close_stdin() {
  if (!impl_ || !impl_->usable()) throw SshError("Канал SSH закрыт");
  if (ssh_channel_send_eof(impl_->ch) != SSH_OK)
    throw SshError(error_text(impl_->s, "Ошибка закрытия ввода команды"));
}

// The deadline is measured from the channel's start, not from this call. A read copies both limits
// when it begins, so a change made during it, for instance from its callback, affects the next
// read only.
void SshExecChannel::set_limits(size_t max_output, std::chrono::seconds deadline) {
  if (!impl_) return;
  impl_->max_output = max_output;
  impl_->deadline = deadline;
}

void SshExecChannel::read_to_end(std::string& out, std::string& err) {
  read_until(out, err, nullptr);
}

// Alternates between draining both streams without blocking and waiting briefly for more. Two
// clocks run: the overall deadline from the channel's start, shared by successive reads, and the
// silence timeout, which restarts with each piece of data. After an early stop, unread output
// stays in the channel for the next call.
bool SshExecChannel::read_until(
    std::string& out, std::string& err,
    const std::function<bool(const std::string&, const std::string&)>& enough) {
  if (!impl_ || !impl_->usable()) throw SshError("Канал SSH закрыт");
  const size_t max_output = impl_->max_output;
  const auto deadline = impl_->started + impl_->deadline;
  const long long deadline_s = impl_->deadline.count();
  ssh_session s = impl_->s;
  ssh_channel ch = impl_->ch;
  const int timeout_s = impl_->timeout_s;
  // The index is libssh's stream number: 0 is standard output, 1 is standard error.
  bool done[2] = {false, false};
  std::string* sink[2] = {&out, &err};
  char buf[32768];
  // Silence is counted from this call, so time the caller spent before reading is not held against
  // the command.
  auto last_data = Clock::now();

  while (!(done[0] && done[1])) {
    bool got = false;
    for (int stream = 0; stream < 2; ++stream) {
      if (done[stream]) continue;
      int n = ssh_channel_read_nonblocking(ch, buf, sizeof buf, stream);
      if (n > 0) {
        // Text already in out and err when the call began counts too. With a limit of 100 and 80
        // bytes held, a piece of 20 fits, while one of 30 throws and is not appended.
        if (out.size() + err.size() + static_cast<size_t>(n) > max_output)
          throw SshError("Вывод команды больше допустимых " + byte_size_text(max_output));
        sink[stream]->append(buf, static_cast<size_t>(n));
        got = true;
      } else if (n == SSH_EOF) {
        done[stream] = true;
      } else if (n == SSH_ERROR) {
        throw SshError(error_text(s, "Ошибка чтения из канала SSH"));
      } else if (ssh_channel_is_closed(ch) || ssh_channel_is_eof(ch)) {
        done[stream] = true;  // closed without a separate EOF; nothing is buffered
      }
    }
    // Checked on passes that brought data as well, otherwise a command that keeps sending would
    // never reach the check.
    if (Clock::now() >= deadline)
      throw SshTimeout("Команда не завершилась за " + std::to_string(deadline_s) + " с");
    // More may be buffered already, so the loop reads again before it waits. The callback runs
    // once per pass, after both streams had their turn, and sees all text gathered so far.
    if (got) {
      last_data = Clock::now();
      if (enough && enough(out, err)) return true;
      continue;
    }
    // Both streams may have ended in this very pass; there is nothing left to wait for.
    if (done[0] && done[1]) break;

    // Nothing buffered: wait for the next packet. Waiting on one stream
    // returns early only for that stream, so wait in short slices and look
    // at both again.
    int slice_ms = 50;
    const auto to_deadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // Keeps the wait between 1 and 50 ms: 20 ms to the deadline gives 20, and a remainder that
    // rounds down to 0 gives 1, so the poll still waits instead of spinning.
    slice_ms = static_cast<int>(std::clamp<long long>(to_deadline, 1, slice_ms));
    // With a timeout of 5 s and the last data 4.98 s ago, about 20 ms remain and the slice shrinks
    // to that. A timeout of 0 throws as soon as a pass finds nothing; a negative one skips this
    // check.
    if (timeout_s >= 0) {
      auto left = std::chrono::seconds(timeout_s) - (Clock::now() - last_data);
      auto left_ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
      if (left_ms <= 0) throw SshTimeout(timeout_text(timeout_s));
      slice_ms = static_cast<int>(std::min<long long>(slice_ms, left_ms));
    }
    // Standard error is polled only once standard output has ended. Until then its data is picked
    // up on the next pass, at most one slice later. Apart from an error the result is ignored,
    // because the reads above decide what happened.
    int rc = ssh_channel_poll_timeout(ch, slice_ms, done[0] ? 1 : 0);
    if (rc == SSH_ERROR) throw SshError(error_text(s, "Ошибка чтения из канала SSH"));
  }
  return false;
}

// Ask before close(): once the channel is released the status is gone and the answer is -1.
int SshExecChannel::exit_status() {
  if (!impl_ || !impl_->usable()) return -1;
  int st = ssh_channel_get_exit_status(impl_->ch);
  return st < 0 ? -1 : st;
}

void SshExecChannel::close() noexcept {
  if (impl_) release_channel(impl_->ref, impl_->ch);
}

// ---- shell channel ------------------------------------------------------------

struct SshShellChannel::Impl {
  SessionPtr ref;
  ssh_session s = nullptr;
  ssh_channel ch = nullptr;
  // The connection's own timeout, copied here so that peer_alive can restore it without reaching
  // the connection.
  long normal_timeout_s = 10;
  bool usable() const { return ch && !ref->closed; }
  ~Impl() { release_channel(ref, ch); }
};

SshShellChannel::SshShellChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshShellChannel::SshShellChannel(SshShellChannel&&) noexcept = default;
SshShellChannel& SshShellChannel::operator=(SshShellChannel&&) noexcept = default;
SshShellChannel::~SshShellChannel() = default;

// An unusable channel reports true, so a caller's loop goes on to read_some and at_eof and learns
// of the end instead of waiting for output that cannot come.
bool SshShellChannel::wait_readable(int timeout_ms) {
  if (!impl_ || !impl_->usable()) return true;
  ssh_channel ch = impl_->ch;
  // For standard output a negative result, an error or the end, also counts as readable, so the
  // following read can report it.
  if (ssh_channel_poll(ch, 0) != 0 || ssh_channel_poll(ch, 1) > 0) return true;
  if (ssh_channel_is_eof(ch) || ssh_channel_is_closed(ch)) return true;
  if (timeout_ms <= 0) return false;
  int rc = ssh_channel_poll_timeout(ch, timeout_ms, 0);
  return rc != 0 || ssh_channel_poll(ch, 1) > 0;
}

std::string SshShellChannel::read_some(size_t max_bytes) {
  if (!impl_ || !impl_->usable()) return {};
  // A request for 0 bytes is raised to 1, so the read has a real buffer. The string is then cut to
  // what came: 120 waiting bytes give a string of 120. Standard error is tried only when standard
  // output had nothing.
  std::string data(std::max<size_t>(max_bytes, 1), '\0');
  uint32_t want = static_cast<uint32_t>(std::min<size_t>(data.size(), 1u << 20));
  for (int stream = 0; stream < 2; ++stream) {
    int n = ssh_channel_read_nonblocking(impl_->ch, data.data(), want, stream);
    if (n > 0) {
      data.resize(static_cast<size_t>(n));
      return data;
    }
    if (n == SSH_ERROR) throw SshError(error_text(impl_->s, "Ошибка чтения из канала SSH"));
  }
  return {};
}

bool SshShellChannel::at_eof() {
  if (!impl_ || !impl_->usable()) return true;
  // libssh reports EOF only when its buffers are empty. The second test covers a channel closed
  // without an EOF, which counts as ended once standard output is drained.
  return ssh_channel_is_eof(impl_->ch) ||
         (ssh_channel_is_closed(impl_->ch) && ssh_channel_poll(impl_->ch, 0) <= 0);
}

bool SshShellChannel::peer_alive(int timeout_s) {
  if (!impl_ || !impl_->usable()) return false;
  ssh_session s = impl_->s;
  // An "env" request on a running shell is refused by servers (OpenSSH and
  // libssh alike), which is a reply all the same. SSH_AGAIN: none came.
  int rc = with_session_timeout(s, timeout_s, impl_->normal_timeout_s, [&] {
    return ssh_channel_request_env(impl_->ch, "TAVRIX_KEEPALIVE", "1");
  });
  // SSH_OK and SSH_AGAIN are clear answers. What remains is an error, which may be the expected
  // refusal or a broken connection, so the state of the session decides.
  if (rc == SSH_OK) return true;
  if (rc == SSH_AGAIN) return false;
  return ssh_is_connected(s) && !(ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR));
}

void SshShellChannel::write(std::string_view data) {
  if (!impl_ || !impl_->usable()) throw SshError("Канал SSH закрыт");
  write_all(impl_->s, impl_->ch, data);
}

void SshShellChannel::close() noexcept {
  if (impl_) release_channel(impl_->ref, impl_->ch);
}

// ---- connection ---------------------------------------------------------------

struct SshConnection::Impl {
  SessionPtr ref = std::make_shared<SessionRef>();
  ssh_session s = nullptr;
  long timeout_s = 10;
  std::string peer;
  ~Impl() { close(); }
  void close() noexcept {
    if (!s) return;
    ref->closed = true;
    ssh_disconnect(s);
    ssh_free(s);
    s = nullptr;
  }
};

SshConnection::SshConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SshConnection::SshConnection(SshConnection&&) noexcept = default;
SshConnection& SshConnection::operator=(SshConnection&&) noexcept = default;
SshConnection::~SshConnection() = default;

std::unique_ptr<SshConnection> SshConnection::connect(const std::string& host, int port,
                                                      const std::string& user,
                                                      const std::string& password, int timeout_s,
                                                      const SshHostKeyVerifier& verify) {
  ensure_init();
  auto impl = std::make_unique<Impl>();
  impl->timeout_s = timeout_s > 0 ? timeout_s : 10;
  impl->s = ssh_new();
  impl->ref->s = impl->s;
  ssh_session s = impl->s;
  if (!s) throw SshError("Не удалось создать сеанс SSH");

  // Password only: no ~/.ssh/config, no OpenSSH known_hosts files, no agent
  // or key files, no Kerberos or keyboard-interactive prompts.
  bool no = false;
  int off = 0, on = 1;
  unsigned int uport = static_cast<unsigned int>(port);
  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &no);
#ifdef _WIN32
  const char* const no_file = "NUL";
#else
  const char* const no_file = "/dev/null";
#endif
  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, no_file);
  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, no_file);
  ssh_options_set(s, SSH_OPTIONS_PUBKEY_AUTH, &off);
  ssh_options_set(s, SSH_OPTIONS_GSSAPI_AUTH, &off);
  ssh_options_set(s, SSH_OPTIONS_KBDINT_AUTH, &off);
  ssh_options_set(s, SSH_OPTIONS_PASSWORD_AUTH, &on);
  // Requests and replies are small packets; Nagle's algorithm against the
  // peer's delayed ACK would cost some 40 ms per exchange.
  ssh_options_set(s, SSH_OPTIONS_NODELAY, &on);
  if (ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) != SSH_OK)
    throw SshError(error_text(s, "Недопустимый адрес сервера"));
  ssh_options_set(s, SSH_OPTIONS_PORT, &uport);
  ssh_options_set(s, SSH_OPTIONS_USER, user.c_str());
  // Bounds the TCP connect, the banner wait and every later protocol step.
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &impl->timeout_s);

#ifdef _WIN32
  if (const socket_t fd = connect_tcp(host, port, impl->timeout_s); fd != SSH_INVALID_SOCKET)
    ssh_options_set(s, SSH_OPTIONS_FD, &fd);
#endif
  if (ssh_connect(s) != SSH_OK)
    throw SshError(error_text(s, "Не удалось подключиться к серверу", impl->timeout_s));
  enable_tcp_keepalive(ssh_get_fd(s));

  ssh_key key = nullptr;
  if (ssh_get_server_publickey(s, &key) != SSH_OK || !key)
    throw SshError(error_text(s, "Сервер не предъявил ключ", impl->timeout_s));
  SshHostKey host_key;
  const char* type = ssh_key_type_to_char(ssh_key_type(key));
  host_key.type = type ? type : "";
  char* b64 = nullptr;
  int rc = ssh_pki_export_pubkey_base64(key, &b64);
  if (rc == SSH_OK && b64) host_key.base64 = b64;
  ssh_string_free_char(b64);
  ssh_key_free(key);
  if (rc != SSH_OK || host_key.type.empty() || host_key.base64.empty())
    throw SshError("Не удалось прочитать ключ сервера");
  if (verify) verify(host_key);  // throws to refuse; impl closes the session
  impl->peer = host + ":" + std::to_string(port) + " " + host_key.type + " " + host_key.base64;

  // The password goes first: a "none" request before it would only ask for
  // the list of methods, which changes nothing here and costs a round trip.
  // Only a login without a password asks "none" (an account that needs no
  // authentication at all accepts it).
  int auth = password.empty() ? ssh_userauth_none(s, nullptr) : SSH_AUTH_DENIED;
  if (auth != SSH_AUTH_SUCCESS) {
    if (auth == SSH_AUTH_ERROR)
      throw SshError(error_text(s, "Ошибка аутентификации", impl->timeout_s));
    auth = ssh_userauth_password(s, nullptr, password.c_str());
    if (auth == SSH_AUTH_DENIED || auth == SSH_AUTH_PARTIAL) {
      const char* e = ssh_get_error(s);
      throw SshError(library_error_text(NetFailure::AuthRefused, e ? e : "", {}));
    }
    if (auth != SSH_AUTH_SUCCESS)
      throw SshError(error_text(s, "Ошибка аутентификации", impl->timeout_s));
  }
  return std::unique_ptr<SshConnection>(new SshConnection(std::move(impl)));
}

SshExecChannel SshConnection::exec(const std::string& command, int timeout_s) {
  if (!impl_ || !impl_->s) throw SshError("Соединение SSH закрыто");
  ssh_session s = impl_->s;
  // Filled in before the channel is opened, so that if the request below fails, the Impl's
  // destructor finds the session record and frees the channel.
  auto ch_impl = std::make_unique<SshExecChannel::Impl>();
  ch_impl->ref = impl_->ref;
  ch_impl->s = s;
  ch_impl->timeout_s = timeout_s;
  ch_impl->ch = open_channel(s, timeout_s, impl_->timeout_s);
  // Success means the server accepted the command, not that it finished; its outcome comes from
  // reading and then exit_status.
  int rc = with_session_timeout(s, timeout_s, impl_->timeout_s,
                                [&] { return ssh_channel_request_exec(ch_impl->ch, command.c_str()); });
  if (rc != SSH_OK) throw SshError(error_text(s, "Сервер не запустил команду"));
  return SshExecChannel(std::move(ch_impl));
}

SshExecChannel SshConnection::exec_with_input(const std::string& command, std::string_view input,
                                              int timeout_s) {
  if (!impl_ || !impl_->s) throw SshError("Соединение SSH закрыто");
  ssh_session s = impl_->s;
  auto ch_impl = std::make_unique<SshExecChannel::Impl>();
  ch_impl->ref = impl_->ref;
  ch_impl->s = s;
  ch_impl->timeout_s = timeout_s;
  ch_impl->ch = open_channel(s, timeout_s, impl_->timeout_s);
  ssh_channel ch = ch_impl->ch;
  // Sent without waiting for the reply (SSH_AGAIN: it is on its way). The
  // server takes a channel's packets in order, so the input reaches the
  // command that the request started.
  ssh_set_blocking(s, 0);
  int rc = ssh_channel_request_exec(ch, command.c_str());
  ssh_set_blocking(s, 1);
  if (rc == SSH_ERROR) throw SshError(error_text(s, "Сервер не запустил команду"));
  if (!input.empty()) write_all(s, ch, input);
  if (ssh_channel_send_eof(ch) != SSH_OK) throw SshError(error_text(s, "Ошибка закрытия ввода команды"));
  // The same call again collects the reply to the request.
  if (rc == SSH_AGAIN)
    rc = with_session_timeout(s, timeout_s, impl_->timeout_s,
                              [&] { return ssh_channel_request_exec(ch, command.c_str()); });
  if (rc != SSH_OK) throw SshError(error_text(s, "Сервер не запустил команду"));
  return SshExecChannel(std::move(ch_impl));
}

SshShellChannel SshConnection::shell(int cols, int rows, int timeout_s) {
  if (!impl_ || !impl_->s) throw SshError("Соединение SSH закрыто");
  ssh_session s = impl_->s;
  auto ch_impl = std::make_unique<SshShellChannel::Impl>();
  ch_impl->ref = impl_->ref;
  ch_impl->s = s;
  ch_impl->normal_timeout_s = impl_->timeout_s;
  ch_impl->ch = open_channel(s, timeout_s, impl_->timeout_s);
  // The terminal must be requested before the shell that is to run on it. If that request fails,
  // the shell is not asked for and the first error is the one reported.
  int rc = with_session_timeout(s, timeout_s, impl_->timeout_s, [&] {
    int r = ssh_channel_request_pty_size(ch_impl->ch, "xterm", cols, rows);
    return r == SSH_OK ? ssh_channel_request_shell(ch_impl->ch) : r;
  });
  if (rc != SSH_OK) throw SshError(error_text(s, "Сервер не открыл оболочку"));
  return SshShellChannel(std::move(ch_impl));
}

// Reports only what this side knows: a peer that vanished silently still counts as open until the
// socket fails. SshShellChannel::peer_alive asks the peer itself.
bool SshConnection::is_open() const { return impl_ && impl_->s && ssh_is_connected(impl_->s); }

const std::string& SshConnection::peer() const {
  static const std::string none;
  return impl_ ? impl_->peer : none;
}

// Channels still held by callers become unusable at once: their writes throw and exit_status gives
// -1.
void SshConnection::close() noexcept {
  if (impl_) impl_->close();
}

}  // namespace tavrix
