// The program's known_hosts file with any content, and any host, port and
// key: reading, checking and forgetting never crash, and a key that was
// accepted is the one recorded for that host afterwards.
#include <QByteArray>

#include "fuzz_util.h"
#include "remote/known_hosts.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto parts = fuzz::split(fuzz::as_view(data, size), '\xFF');
  while (parts.size() < 5) parts.push_back({});
  fuzz::clear_scratch();
  const auto file = fuzz::scratch() / "known_hosts";
  fuzz::write_bytes(file, parts[0]);
  // Any host: it is what the user typed as the server's address.
  const std::string host = parts[1].empty() ? std::string("h") : std::string(parts[1]);
  int port = 22;
  if (!parts[2].empty()) port = 1 + static_cast<unsigned char>(parts[2][0]) * 256 % 65535;
  // The key as libssh hands it over: a known type and a Base64 blob.
  static const char* const kTypes[] = {"ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa"};
  const char* type = kTypes[parts[3].empty() ? 0 : static_cast<unsigned char>(parts[3][0]) % 3];
  const SshHostKey key{type, QByteArray::fromStdString(std::string(parts[4]) + "k").toBase64().toStdString()};
  (void)known_hosts_host_field(host, port);
  (void)host_key_fingerprint(key);
  try {
    (void)recorded_host_key(file, host, port);
  } catch (const SshError&) {
  }
  bool accepted = false;
  try {
    check_known_host(file, host, port, key);
    accepted = true;
  } catch (const SshError&) {
  }
  if (accepted) {
    const auto recorded = recorded_host_key(file, host, port);
    if (!recorded || recorded->type != key.type || recorded->base64 != key.base64) std::abort();
    if (!forget_host_key(file, host, port, key)) std::abort();
  } else {
    try {
      (void)forget_host_key(file, host, port, key);
    } catch (const SshError&) {
    }
  }
  return 0;
}
