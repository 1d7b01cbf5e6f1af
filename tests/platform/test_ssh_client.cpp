// The libssh adapter against the SSH stand-in: connection limits, host key
// hand-over, exec channels and the pty shell.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/ssh_client.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class SshClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    server = std::make_unique<SshStandin>();
  }
  std::unique_ptr<SshConnection> connect(const SshHostKeyVerifier& verify = {}) {
    return SshConnection::connect(server->host(), server->port(), server->user(),
                                  server->password(), 10, verify);
  }
  std::unique_ptr<SshStandin> server;
};

TEST(SshClientLimits, SilentListenerAndClosedPortFailWithinTheTimeout) {
  SilentSshListener silent;
  auto t0 = Clock::now();
  EXPECT_THROW(SshConnection::connect("127.0.0.1", silent.port(), "u", "p", 1, {}), SshError);
  EXPECT_LT(seconds_since(t0), 5.0) << "a listener that never speaks must not hang the connect";

  t0 = Clock::now();
  EXPECT_THROW(SshConnection::connect("127.0.0.1", unused_loopback_port(), "u", "p", 5, {}),
               SshError);
  EXPECT_LT(seconds_since(t0), 5.0);

  // A TCP handshake that never completes: the connect timeout bounds it.
  UnansweredPort unanswered;
  t0 = Clock::now();
  EXPECT_THROW(SshConnection::connect("127.0.0.1", unanswered.port(), "u", "p", 2, {}), SshError);
  EXPECT_GE(seconds_since(t0), 1.5);
  EXPECT_LT(seconds_since(t0), 6.0);
}

TEST_F(SshClientTest, VerifierSeesTheServersKeyAndCanRefuse) {
  SshHostKey seen;
  auto c = connect([&](const SshHostKey& k) { seen = k; });
  EXPECT_EQ(seen.type + " " + seen.base64, server->host_key());

  try {
    connect([](const SshHostKey&) { throw SshError("refused by test"); });
    FAIL() << "the verifier's refusal must end the connect";
  } catch (const SshError& e) {
    EXPECT_STREQ(e.what(), "refused by test");
  }
  EXPECT_TRUE(server->exec_log().empty());
}

TEST_F(SshClientTest, WrongPasswordIsAnError) {
  EXPECT_THROW(SshConnection::connect(server->host(), server->port(), server->user(), "wrong", 10, {}),
               SshError);
}

TEST_F(SshClientTest, ExecCarriesInputBothStreamsAndStatus) {
  auto c = connect();
  // Large output on stderr first: reading the streams one after the other
  // would stall once the channel window fills.
  auto ch = c->exec("head -c 3000000 /dev/zero | tr '\\0' e >&2; cat; exit 7", 30);
  ch.write("from stdin\n");
  ch.close_stdin();
  std::string out, err;
  ch.read_to_end(out, err);
  EXPECT_EQ(out, "from stdin\n");
  EXPECT_EQ(err.size(), 3000000u);
  EXPECT_EQ(err.find_first_not_of('e'), std::string::npos);
  EXPECT_EQ(ch.exit_status(), 7);

  // Input larger than the channel window goes out whole.
  auto big = c->exec("wc -c", 30);
  big.write(std::string(3000000, 'i'));
  big.close_stdin();
  out.clear();
  err.clear();
  big.read_to_end(out, err);
  EXPECT_EQ(out, "3000000\n");
  EXPECT_EQ(big.exit_status(), 0);

  // The input sent right behind the request, before its answer: the
  // command gets all of it and then end of input, also beyond the window.
  for (const std::string& input : {std::string("one line\n"), std::string(3000000, 'i'), std::string()}) {
    auto sent = c->exec_with_input("wc -c; exit 3", input, 30);
    out.clear();
    err.clear();
    sent.read_to_end(out, err);
    EXPECT_EQ(out, std::to_string(input.size()) + "\n");
    EXPECT_EQ(sent.exit_status(), 3);
  }
}

TEST_F(SshClientTest, ReadTimeoutIsPerWait) {
  auto c = connect();
  {  // Output every 0.4 s for 2 s: never silent for 1 s.
    auto ch = c->exec("for i in 1 2 3 4 5; do echo $i; sleep 0.4; done", 1);
    ch.close_stdin();
    std::string out, err;
    ch.read_to_end(out, err);
    EXPECT_EQ(out, "1\n2\n3\n4\n5\n");
  }
  {  // Silent after its first line.
    auto ch = c->exec("echo first; sleep 30", 1);
    ch.close_stdin();
    std::string out, err;
    auto t0 = Clock::now();
    EXPECT_THROW(ch.read_to_end(out, err), SshTimeout);
    EXPECT_LT(seconds_since(t0), 5.0);
    EXPECT_EQ(out, "first\n");
  }
  // The connection stays usable after a timed-out channel.
  auto ch = c->exec("echo again", 5);
  std::string out, err;
  ch.read_to_end(out, err);
  EXPECT_EQ(out, "again\n");
}

// A command that sends without end, or that trickles so no wait ever times
// out, still ends the read: at the output limit, or at the deadline.
TEST_F(SshClientTest, OutputIsCappedAndACommandHasADeadline) {
  auto c = connect();
  {
    auto ch = c->exec("head -c 3000000 /dev/zero; echo; head -c 3000000 /dev/zero >&2", 10);
    ch.set_limits(4 * 1024 * 1024, std::chrono::seconds(60));
    ch.close_stdin();
    std::string out, err;
    try {
      ch.read_to_end(out, err);
      ADD_FAILURE() << "6 MB of output passed a 4 MiB limit";
    } catch (const SshTimeout& e) {
      ADD_FAILURE() << e.what();
    } catch (const SshError& e) {
      EXPECT_STREQ(e.what(), "Вывод команды больше допустимых 4 МиБ");
    }
    EXPECT_LE(out.size() + err.size(), 4u * 1024 * 1024);
  }
  {  // Exactly at the limit passes.
    auto ch = c->exec("head -c 65536 /dev/zero", 10);
    ch.set_limits(65536, std::chrono::seconds(60));
    ch.close_stdin();
    std::string out, err;
    ch.read_to_end(out, err);
    EXPECT_EQ(out.size(), 65536u);
  }
  {  // A line every 0.3 s for ever: the per-wait timeout of 1 s never fires.
    auto ch = c->exec("while :; do echo tick; sleep 0.3; done", 1);
    ch.set_limits(kSshMaxCommandOutput, std::chrono::seconds(2));
    ch.close_stdin();
    std::string out, err;
    const auto t0 = Clock::now();
    try {
      ch.read_to_end(out, err);
      ADD_FAILURE() << "an endless command was read to its end";
    } catch (const SshTimeout& e) {
      EXPECT_STREQ(e.what(), "Команда не завершилась за 2 с");
    }
    EXPECT_GE(seconds_since(t0), 1.5);
    EXPECT_LT(seconds_since(t0), 6.0);
    EXPECT_NE(out.find("tick"), std::string::npos);
  }
  // The connection stays usable.
  auto ch = c->exec("echo again", 5);
  std::string out, err;
  ch.read_to_end(out, err);
  EXPECT_EQ(out, "again\n");
}

TEST_F(SshClientTest, PtyShellHasItsSizeAndEnds) {
  auto c = connect();
  auto sh = c->shell(240, 60);
  sh.write("stty size; exit 3\n");
  std::string all;
  auto t0 = Clock::now();
  while (!sh.at_eof() && seconds_since(t0) < 20) {
    if (sh.wait_readable(200)) all += sh.read_some(4096);
  }
  EXPECT_TRUE(sh.at_eof());
  EXPECT_NE(all.find("60 240"), std::string::npos) << all;
}

TEST_F(SshClientTest, ChannelLeftAfterCloseIsHarmless) {
  auto c = connect();
  auto ch = c->exec("sleep 30", 5);
  c->close();
  c->close();  // twice: still fine
  EXPECT_FALSE(c->is_open());
  std::string out, err;
  EXPECT_THROW(ch.read_to_end(out, err), SshError);
  EXPECT_EQ(ch.exit_status(), -1);
}

}  // namespace
}  // namespace tavrix::test
