// The program's own known_hosts file: one accepted host key per host and
// port, in the OpenSSH line format, trusted on first use.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ssh_client.h"

namespace tavrix {

// The host field of a line: "host" for port 22, "[host]:port" otherwise.
std::string known_hosts_host_field(const std::string& host, int port);

// One line: "<host field> <type> <base64>".
std::string known_hosts_line(const std::string& host, int port, const SshHostKey& key);

// The text of the refusal when a server presents a key other than the one
// recorded in `file` at line `line_no` (1-based).
std::string changed_host_key_message(const std::string& host, int port,
                                     const std::filesystem::path& file, size_t line_no);

// The refusal of a server whose key differs from the recorded one; it carries
// both keys so that the user can compare them and forget the old one.
class HostKeyChanged : public SshError {
 public:
  HostKeyChanged(const std::string& message, std::string host, int port, SshHostKey stored,
                 SshHostKey offered)
      : SshError(message), host_(std::move(host)), port_(port), stored_(std::move(stored)),
        offered_(std::move(offered)) {}
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  const SshHostKey& stored() const { return stored_; }
  const SshHostKey& offered() const { return offered_; }

 private:
  std::string host_;
  int port_;
  SshHostKey stored_;
  SshHostKey offered_;
};

// "SHA256:" and the unpadded Base64 of the key blob's SHA-256, as
// ssh-keygen -l prints it; "" when the blob is not Base64.
std::string host_key_fingerprint(const SshHostKey& key);

// Whether a host name can stand in the file as it is: letters, digits,
// ".", "-", "_", ":", "%" and non-ASCII characters. Any other name (white
// space, a line break, ",", "#", "*", "@" ...) is refused by the functions
// below: it could add or mask entries.
bool is_known_hosts_name(const std::string& host);

// Checks `key` for host:port against `file` under one process-wide lock:
// no entry -> appends one (creating the file) and accepts; the same key ->
// accepts; another key -> throws HostKeyChanged(changed_host_key_message(...)).
// Throws SshError too when the file cannot be read or the new line written.
void check_known_host(const std::filesystem::path& file, const std::string& host, int port,
                      const SshHostKey& key);

// The key recorded for host:port, if any. Throws SshError when the file
// exists but cannot be read.
std::optional<SshHostKey> recorded_host_key(const std::filesystem::path& file,
                                            const std::string& host, int port);

// Both keys of the last refusal of host:port for a changed key, while it
// stands: a later accepted connection or a forgotten record ends it. Lets a
// box about a failed operation offer to forget the old key.
struct HostKeyRefusal {
  SshHostKey stored;
  SshHostKey offered;
};
std::optional<HostKeyRefusal> standing_key_refusal(const std::filesystem::path& file,
                                                   const std::string& host, int port);

// Forgets the recorded key of host:port, but only while it is still
// `expected` (the key the user was shown): the file is rewritten whole
// (temporary file, then rename) under the known_hosts lock, every other line
// as it was; a line that names several hosts loses only this name. False
// when no such record is there. Throws SshError when the file cannot be
// read or written.
bool forget_host_key(const std::filesystem::path& file, const std::string& host, int port,
                     const SshHostKey& expected);

}  // namespace tavrix
