// Forgetting a recorded host key: fingerprints as ssh-keygen prints them,
// exactly one host's record removed, and a new key recorded after a real
// server changed its key.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "remote/known_hosts.h"
#include "remote/ssh_ops.h"
#include "ssh_standin.h"
#include "test_util.h"
#include "wine_host.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

// A real ed25519 public key and what `ssh-keygen -lf` prints for it.
const SshHostKey kRealKey{"ssh-ed25519",
                          "AAAAC3NzaC1lZDI1NTE5AAAAIEOkAvDz6M2IzUttjQGZSB0Gv/xM5wmwq4cFLBzTeFCu"};
constexpr const char* kRealFingerprint = "SHA256:FWBqMvXDVYn3cUwoBCay2vKD7fRfpqrnKns+RH8M83Y";

// The fingerprint column of `ssh-keygen -lf <file>` for a one-line file.
std::string ssh_keygen_fingerprint(const fs::path& file) {
#ifdef _WIN32
  // This machine's ssh-keygen, through Wine.
  std::string line = host::output_of("ssh-keygen -lf '" + host::unix_path(file) + "' 2>/dev/null");
  if (line.empty()) return {};
#else
  const std::string cmd = "ssh-keygen -lf '" + file.string() + "' 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  char buf[512] = {};
  const bool got = fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  if (!got) return {};
  std::string line = buf;
#endif
  const size_t a = line.find(' '), b = line.find(' ', a + 1);
  return a == std::string::npos ? std::string() : line.substr(a + 1, b - a - 1);
}

TEST(HostKeyFingerprint, AsSshKeygenShowsIt) {
  EXPECT_EQ(host_key_fingerprint(kRealKey), kRealFingerprint);
  EXPECT_EQ(host_key_fingerprint({"ssh-ed25519", "not base64!"}), "");
  if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
  // A freshly generated key, compared with ssh-keygen itself where it is installed.
  SshStandin server;
  TempDir dir;
  spit(dir / "key.pub", server.host_key() + "\n");
  const std::string theirs = ssh_keygen_fingerprint(dir / "key.pub");
  if (theirs.empty()) GTEST_SKIP() << "ssh-keygen is not installed";
  const auto sp = server.host_key().find(' ');
  EXPECT_EQ(host_key_fingerprint({server.host_key().substr(0, sp), server.host_key().substr(sp + 1)}),
            theirs);
}

TEST(ForgetHostKey, RemovesExactlyThatHostsRecord) {
  TempDir dir;
  const fs::path file = dir / "known_hosts";
  const SshHostKey other{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIB2222"};
  const std::string keep_before = "# a comment\n10.0.0.50 ssh-ed25519 " + other.base64 + "\n";
  const std::string keep_after = "[10.0.0.5]:2222 ssh-rsa AAAAB3Nza\n10.0.0.6 ssh-ed25519 " + other.base64 + "\r\n";
  spit(file, keep_before + "10.0.0.5 " + kRealKey.type + " " + kRealKey.base64 + "\n" + keep_after);

  EXPECT_EQ(recorded_host_key(file, "10.0.0.5", 22)->base64, kRealKey.base64);
  // Not the key the user was shown: nothing changes.
  EXPECT_FALSE(forget_host_key(file, "10.0.0.5", 22, other));
  EXPECT_FALSE(forget_host_key(file, "10.0.0.7", 22, kRealKey));
  EXPECT_TRUE(forget_host_key(file, "10.0.0.5", 22, kRealKey));
  EXPECT_EQ(slurp(file), keep_before + keep_after);
  EXPECT_FALSE(recorded_host_key(file, "10.0.0.5", 22));

  // A line that names several hosts loses only this one.
  spit(file, "a.example,10.0.0.9,b.example  ssh-ed25519 " + other.base64 + " note\n");
  EXPECT_TRUE(forget_host_key(file, "10.0.0.9", 22, other));
  EXPECT_EQ(slurp(file), "a.example,b.example ssh-ed25519 " + other.base64 + " note\n");
  EXPECT_FALSE(forget_host_key(dir / "missing", "10.0.0.9", 22, other));
}

TEST(ForgetHostKey, ChangedKeyRefusedThenForgottenThenRecorded) {
  if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
  SshStandin server;
  TempDir dir;
  const fs::path file = dir / "known_hosts";
  const ConnParams p{server.host(), server.port(), server.user(), server.password()};
  connect_to_server(p, 10, file)->close();
  const std::string old_key = server.host_key();
  server.change_host_key();

  std::optional<HostKeyChanged> refusal;
  try {
    connect_to_server(p, 10, file);
  } catch (const HostKeyChanged& e) {
    refusal = e;
  }
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->host(), server.host());
  EXPECT_EQ(refusal->port(), server.port());
  EXPECT_EQ(refusal->stored().type + " " + refusal->stored().base64, old_key);
  EXPECT_EQ(refusal->offered().type + " " + refusal->offered().base64, server.host_key());
  EXPECT_NE(host_key_fingerprint(refusal->stored()), host_key_fingerprint(refusal->offered()));

  ASSERT_TRUE(forget_host_key(file, refusal->host(), refusal->port(), refusal->stored()));
  connect_to_server(p, 10, file)->close();  // trusted on first use again
  EXPECT_EQ(slurp(file), "[" + server.host() + "]:" + std::to_string(server.port()) + " " +
                             server.host_key() + "\n");
}

}  // namespace
}  // namespace tavrix::test
