// The program's known_hosts file: line format, trust on first use, refusal
// of a changed key, other lines left intact.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "remote/known_hosts.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_all(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

const SshHostKey kKeyA{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIA1111"};
const SshHostKey kKeyB{"ssh-ed25519", "AAAAC3NzaC1lZDI1NTE5AAAAIB2222"};

TEST(KnownHostsFormat, HostFieldByPort) {
  struct Case {
    std::string host;
    int port;
    std::string field;
  } cases[] = {
      {"10.0.0.5", 22, "10.0.0.5"},
      {"10.0.0.5", 2222, "[10.0.0.5]:2222"},
      {"srv.example", 22, "srv.example"},
      {"srv.example", 8022, "[srv.example]:8022"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(known_hosts_host_field(c.host, c.port), c.field);
    EXPECT_EQ(known_hosts_line(c.host, c.port, kKeyA), c.field + " ssh-ed25519 " + kKeyA.base64);
  }
}

class KnownHostsFile : public ::testing::Test {
 protected:
  QTemporaryDir dir;
  fs::path file() const { return fs::path(dir.path().toStdString()) / "data" / "known_hosts"; }
};

TEST_F(KnownHostsFile, FirstUseRecordsThenSameKeyPasses) {
  check_known_host(file(), "10.0.0.5", 22, kKeyA);  // creates folder and file
  const std::string once = read_all(file());
  EXPECT_EQ(once, "10.0.0.5 ssh-ed25519 " + kKeyA.base64 + "\n");
  // It names every server: the user's alone (on Windows the profile
  // folder's own access rights keep it so).
#ifndef _WIN32
  EXPECT_EQ(fs::status(file()).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
#endif
  check_known_host(file(), "10.0.0.5", 22, kKeyA);
  EXPECT_EQ(read_all(file()), once);
  // Another port of the same host is another server.
  check_known_host(file(), "10.0.0.5", 2222, kKeyB);
  EXPECT_EQ(read_all(file()), once + "[10.0.0.5]:2222 ssh-ed25519 " + kKeyB.base64 + "\n");
}

TEST_F(KnownHostsFile, ChangedKeyIsRefusedWithHowToProceed) {
  fs::create_directories(file().parent_path());
  const std::string before =
      "# kept\n10.0.0.9 ssh-rsa AAAAB3Nza\n[10.0.0.5]:2222 ssh-ed25519 " + kKeyA.base64 + "\n";
  write_all(file(), before);
  try {
    check_known_host(file(), "10.0.0.5", 2222, kKeyB);
    FAIL() << "a changed key must be refused";
  } catch (const SshError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("10.0.0.5:2222"), std::string::npos) << m;
    EXPECT_NE(m.find("отличается от сохранённого"), std::string::npos) << m;
    EXPECT_NE(m.find(file().string()), std::string::npos) << m;
    EXPECT_NE(m.find("строку 3"), std::string::npos) << m;
    EXPECT_NE(m.find("«[10.0.0.5]:2222»"), std::string::npos) << m;
  }
  EXPECT_EQ(read_all(file()), before) << "a refusal must not touch the file";
}

TEST_F(KnownHostsFile, NewLineKeepsOtherLinesIntact) {
  fs::create_directories(file().parent_path());
  // No final line feed, a comment, a host list, a CRLF line.
  const std::string before = "# mine\r\nalpha,10.0.0.7 ssh-ed25519 AAAAx\r\n10.0.0.8 ssh-rsa AAAAy";
  write_all(file(), before);
  check_known_host(file(), "10.0.0.7", 22, {"ssh-ed25519", "AAAAx"});  // found in the list
  EXPECT_EQ(read_all(file()), before);
  check_known_host(file(), "10.0.0.1", 22, kKeyA);
  EXPECT_EQ(read_all(file()), before + "\n10.0.0.1 ssh-ed25519 " + kKeyA.base64 + "\n");
  // The bare host of port 22 does not stand for other ports.
  check_known_host(file(), "10.0.0.8", 23, kKeyA);
  EXPECT_THROW(check_known_host(file(), "10.0.0.8", 22, kKeyA), SshError);
}

// A host name that is not one plain entry of the format (found by the
// known_hosts fuzz target: a name with a line break added a line of its own)
// is refused and never written; the file stays as it was.
TEST_F(KnownHostsFile, HostNamesThatWouldChangeTheFileAreRefused) {
  fs::create_directories(file().parent_path());
  const std::string before = "10.0.0.8 ssh-rsa AAAAy\n";
  write_all(file(), before);
  for (const std::string& host :
       {std::string("evil.example ssh-ed25519 AAAAx\n10.0.0.8"), std::string("a b"), std::string("a\tb"),
        std::string("a,10.0.0.8"), std::string("#x"), std::string("@revoked"), std::string("*"),
        std::string("h?st"), std::string("!10.0.0.8"), std::string("[10.0.0.8]:22"), std::string(""),
        std::string("a\0b", 3), std::string("|1|salt|hash")}) {
    EXPECT_FALSE(is_known_hosts_name(host)) << host;
    EXPECT_THROW(check_known_host(file(), host, 22, kKeyA), SshError) << host;
    EXPECT_FALSE(recorded_host_key(file(), host, 22).has_value()) << host;
    EXPECT_FALSE(forget_host_key(file(), host, 22, kKeyA)) << host;
  }
  EXPECT_EQ(read_all(file()), before);
  for (const std::string host : {"10.0.0.5", "srv-1.example_x", "fe80::1%eth0", "пример.рф"})
    EXPECT_TRUE(is_known_hosts_name(host)) << host;
}

}  // namespace
}  // namespace tavrix::test
