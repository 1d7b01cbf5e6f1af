// The program's own known_hosts file: one accepted host key per host and
// port, in the OpenSSH line format, trusted on first use.
#pragma once

#include <filesystem>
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

// Checks `key` for host:port against `file` under one process-wide lock:
// no entry -> appends one (creating the file) and accepts; the same key ->
// accepts; another key -> throws SshError(changed_host_key_message(...)).
// Throws SshError too when the file cannot be read or the new line written.
void check_known_host(const std::filesystem::path& file, const std::string& host, int port,
                      const SshHostKey& key);

}  // namespace tavrix
