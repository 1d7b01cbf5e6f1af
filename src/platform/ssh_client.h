// The SSH client: the one place that sees libssh. Password authentication
// only (no agent, no key files, no ~/.ssh configuration), host keys handed
// to the caller's verifier, exec channels and an interactive pty shell.
//
// A connection and its channels belong to one thread; many threads may each
// hold their own connections at the same time. Channels must not outlive the
// connection that opened them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tavrix {

// Any failure of the SSH layer; what() is a text fit for the user.
class SshError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A wait on a channel ran past its timeout.
class SshTimeout : public SshError {
 public:
  using SshError::SshError;
};

// The server's host key as known_hosts writes it.
struct SshHostKey {
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string base64;  // the public key blob
};

// Called during the handshake, before authentication; throws SshError to refuse.
using SshHostKeyVerifier = std::function<void(const SshHostKey&)>;

class SshConnection;

// What one command may send back (both streams together) and how long it
// may run in all, however steadily it keeps sending.
inline constexpr size_t kSshMaxCommandOutput = 16 * 1024 * 1024;
inline constexpr int kSshCommandDeadlineS = 1800;

// One command on its own channel. Timeouts are whole seconds per wait
// (opening, each write, each read without data); a negative timeout waits
// for as long as the command runs, up to the channel's deadline.
class SshExecChannel {
 public:
  SshExecChannel(SshExecChannel&&) noexcept;
  SshExecChannel& operator=(SshExecChannel&&) noexcept;
  ~SshExecChannel();

  // Writes all of `data` to the command's standard input.
  void write(std::string_view data);
  // Closes the command's standard input (EOF).
  void close_stdin();
  // Reads standard output and standard error to their ends (both at once, so
  // that a command filling one stream never stalls on the other).
  // Throws SshTimeout when no data came for the timeout or the deadline
  // passed, SshError on a broken read or on output beyond the limit.
  void read_to_end(std::string& out, std::string& err);
  // Reads like read_to_end, appending to out and err, but stops as soon as
  // `enough(out, err)` holds after new data. True when it held, false when
  // both streams ended first.
  bool read_until(std::string& out, std::string& err,
                  const std::function<bool(const std::string&, const std::string&)>& enough);
  // The limits of read_to_end: at most `max_output` bytes, and an end within
  // `deadline` of the command's start (defaults kSshMaxCommandOutput and
  // kSshCommandDeadlineS).
  void set_limits(size_t max_output, std::chrono::seconds deadline);
  // The exit status the server reported, or -1 when it reported none.
  int exit_status();
  void close() noexcept;

 private:
  friend class SshConnection;
  struct Impl;
  explicit SshExecChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// An interactive shell on a pseudo-terminal.
class SshShellChannel {
 public:
  SshShellChannel(SshShellChannel&&) noexcept;
  SshShellChannel& operator=(SshShellChannel&&) noexcept;
  ~SshShellChannel();

  // Waits up to timeout_ms (0: just looks) for output. True when output can
  // be read or the shell has ended (read_some then returns what is left or "").
  bool wait_readable(int timeout_ms);
  // Up to max_bytes of output that is already there, without waiting; ""
  // when there is none. Throws SshError on a broken channel.
  std::string read_some(size_t max_bytes = 65536);
  // True once the shell ended and all its output was read.
  bool at_eof();
  // Asks the server for a reply on this channel (a request it refuses, so
  // nothing changes there) and waits up to timeout_s for it: false when no
  // reply came or the connection broke, i.e. the peer is frozen or gone.
  bool peer_alive(int timeout_s);
  void write(std::string_view data);
  void close() noexcept;

 private:
  friend class SshConnection;
  struct Impl;
  explicit SshShellChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class SshConnection {
 public:
  // Opens a TCP connection (within timeout_s), runs the handshake (the banner
  // wait and each protocol step bounded by timeout_s too), lets `verify`
  // check the host key and authenticates with the password. Throws SshError.
  static std::unique_ptr<SshConnection> connect(const std::string& host, int port,
                                                const std::string& user,
                                                const std::string& password, int timeout_s,
                                                const SshHostKeyVerifier& verify);

  SshConnection(SshConnection&&) noexcept;
  SshConnection& operator=(SshConnection&&) noexcept;
  ~SshConnection();  // closes

  // Starts `command` on a new channel; timeout_s as for SshExecChannel.
  SshExecChannel exec(const std::string& command, int timeout_s = -1);
  // Starts `command` like exec, and writes `input` to its standard input
  // and closes that right behind the request, before the server's answer to
  // it: the request, the input and the command's first output then take
  // one round trip between them instead of two. Throws SshError as exec does,
  // also when the server turns the command down.
  SshExecChannel exec_with_input(const std::string& command, std::string_view input, int timeout_s = -1);
  // A shell on a pty of cols x rows (terminal type xterm).
  SshShellChannel shell(int cols, int rows, int timeout_s = 30);

  bool is_open() const;
  // Who answered: "host:port key-type key" as given to connect and offered
  // in the handshake. Two connections with the same text reached the same
  // server.
  const std::string& peer() const;
  // Ends the connection; errors while closing are ignored.
  void close() noexcept;

 private:
  struct Impl;
  explicit SshConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix
