// The stand-in's own promises, which every remote test relies on: commands
// see the sandbox's /etc/regime and /tmp, have no route out, and the shims
// answer as the fixture set them.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <chrono>
#include <ctime>

#include "remote/module.h"
#include "remote/ssh_ops.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;

// Runs shell commands through the SSH connection and compares what they print with what the server
// object was told to answer. SetUp starts a server for each test and logs in once; tests then
// change its state through setters and read the effect over that same connection, so a change must
// show without a reconnect. State also travels back: files written by commands and logged shim
// calls are read from the server object.
class SshStandinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    server = std::make_unique<SshStandin>();
    conn = connect_to_server({server->host(), server->port(), server->user(), server->password()}, 10,
                        fs::path(dir.path().toStdString()) / "known_hosts");
  }
  // Drops the exit status and the error output, so a command whose status matters has to print it
  // itself or go through run_with_stdin.
  std::string run(const std::string& cmd) { return run_remote_command(*conn, cmd).out; }

  QTemporaryDir dir;
  std::unique_ptr<SshStandin> server;
  // Declared after server, so it is destroyed first and the connection closes while the server
  // still exists.
  std::unique_ptr<SshConnection> conn;
};

TEST_F(SshStandinTest, SandboxIsPrivate) {
  server->write_local_ini("inn = 1\n");
  EXPECT_EQ(run("cat /etc/regime/local.ini"), "inn = 1\n");
  run("echo new > /etc/regime/local.ini; echo t > /tmp/f; echo x > /etc/tavrix-standin-probe");
  EXPECT_EQ(server->read_local_ini(), "new\n");
  EXPECT_EQ(server->read_remote_file("/tmp/f"), "t\n");
  // fs::exists looks at the test machine's own /etc, not at the one the command wrote to.
  EXPECT_FALSE(fs::exists("/etc/tavrix-standin-probe")) << "/etc must be an overlay";
  // Only a private loopback: no default route, so nothing can leave.
  EXPECT_EQ(run("ip route show default"), "");
  // One line means one network interface, the loopback.
  EXPECT_EQ(run("ip -o link show | wc -l"), "1\n");
}

TEST_F(SshStandinTest, ShimsAnswerAsSet) {
  const std::string version = lm::kPackageVersionCommand;
  EXPECT_EQ(run(version), "not installed\n");
  server->set_package_version("2.6.0-848");
  // Exact comparison: an installed version comes without a newline, while "not installed" above
  // ends with one.
  EXPECT_EQ(run(version), "2.6.0-848");

  EXPECT_EQ(run("ping -c 1 -W 2 192.0.2.1 >/dev/null 2>&1 && echo ok || echo fail"), "ok\n");
  server->set_internet(false);
  EXPECT_EQ(run("ping -c 1 -W 2 192.0.2.1 >/dev/null 2>&1 && echo ok || echo fail"), "fail\n");
  const auto pings = server->shim_log("ping");
  ASSERT_FALSE(pings.empty()) << "the ping shim logged no call";
  EXPECT_EQ(pings.back(), "-c 1 -W 2 192.0.2.1");

  server->set_systemctl_result(5, "Job failed.\n");
  BashResult r = run_with_stdin(*conn, "systemctl restart regime.service", "", 10);
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "Job failed.\n");

  server->set_shim_delay("systemctl", 1.5);
  // The 1.5 s delay has to stay longer than the 1 s wait, or no timeout occurs.
  EXPECT_THROW(run_with_stdin(*conn, "systemctl restart regime.service", "", 1), SshTimeout);
}

// The module's service, journal, disks and clock as a test sets them.
TEST_F(SshStandinTest, ServiceJournalDiskAndClockShims) {
  using Service = SshStandin::ServiceState;
  // The second printed line is the status of is-active.
  const std::string is_active = "systemctl is-active regime.service; echo $?";
  EXPECT_EQ(run(is_active), "active\n0\n");
  server->set_service(Service::Failed, 3);
  EXPECT_EQ(run(is_active), "failed\n3\n");
  EXPECT_NE(run("systemctl show -p ExecMainStatus,Result regime.service").find("ExecMainStatus=3\n"), std::string::npos);
  server->set_service(Service::NoUnit);
  EXPECT_EQ(run("systemctl show -p LoadState regime.service"), "LoadState=not-found\n");
  server->set_service(Service::NoSystemd);
  EXPECT_EQ(run(is_active + " 2>/dev/null"), "1\n");
  // A restart that works leaves the service running; the queries were
  // logged apart from it.
  server->set_service(Service::Stopped);
  EXPECT_EQ(run("systemctl restart regime.service; systemctl is-active regime.service"), "active\n");
  EXPECT_EQ(server->shim_log("systemctl"), std::vector<std::string>{"restart regime.service"});
  // Six queries: is-active three times through is_active or alone before and after the restart,
  // plus one more is-active without systemd and two show calls; the restart is not among them.
  EXPECT_EQ(server->shim_log("systemctl-query").size(), 6u);

  EXPECT_EQ(run("journalctl -u regime.service --no-pager -o short-iso -n 2"), "-- No entries --\n");
  server->set_journal("a\nb\nc\n");
  EXPECT_EQ(run("journalctl -u regime.service --no-pager -o short-iso -n 2"), "b\nc\n");
  EXPECT_EQ(run("journalctl -u regime.service --lines=5"), "a\nb\nc\n");

  // The setter takes bytes and df -k prints KiB: 2048 * 1024 bytes becomes 2048. The first pair is
  // for /, the second for /var, each as size and free space.
  server->set_disk_space({2048ull * 1024, 1024ull * 1024}, SshStandin::DiskSpace{1024ull * 1024, 10ull * 1024});
  EXPECT_EQ(run("df -Pk /var / | awk 'NR > 1 {print $2, $4, $6}'"), "1024 10 /var\n2048 1024 /\n");

  server->set_clock_offset(-300);
  const long long server_now = std::stoll(run("date +%s"));
  // Two seconds of slack cover the time between the remote clock reading and the local one.
  EXPECT_NEAR(static_cast<double>(server_now), static_cast<double>(std::time(nullptr) - 300), 2);
}

}  // namespace
}  // namespace tavrix::test
