// Forgetting a server's recorded host key at the user's word: the question
// that shows both keys' fingerprints, what the question compares, and how a
// failed connection tells of a changed key (the boxes are the GUI's own).
#pragma once

#include <QString>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "remote/known_hosts.h"
#include "platform/ssh_client.h"

namespace tavrix {

// The key the server presents now, or why it could not be read.
using OfferedKey = std::variant<SshHostKey, std::string>;

// The question: both keys by type and SHA256 fingerprint.
QString forget_key_question(const std::string& host, int port, const SshHostKey& stored,
                            const OfferedKey& offered);

// An operation on host:port that failed at the connection: the message of
// its box and, while one stands, the refusal of that server for a changed
// key (its box then offers to forget the old key).
struct ConnectionFailure {
  QString text;
  std::string host;
  int port = 22;
  std::optional<HostKeyRefusal> key_refused;
};
// The failure with the refusal of host:port for a changed key that stands
// now for `known_hosts`, if any.
ConnectionFailure connection_failure(const QString& text, const std::filesystem::path& known_hosts,
                                     const std::string& host, int port);

// What the editor's action needs to ask: the recorded key (none: nothing to
// forget) and the key the server presents now. Worker threads only; the
// offered key comes from a handshake bounded by `connect_timeout_s`.
struct KeyComparison {
  std::optional<SshHostKey> stored;
  OfferedKey offered;
  std::string read_error;  // the known_hosts file could not be read
};
KeyComparison compare_host_keys(const std::filesystem::path& known_hosts, const std::string& host, int port,
                                int connect_timeout_s);

}  // namespace tavrix
