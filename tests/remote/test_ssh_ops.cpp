// connect_to_server, run_remote_command, run_remote_bash and run_with_stdin through the
// SSH stand-in: real bash, a sudo shim and the program's own known_hosts.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "remote/known_hosts.h"
#include "remote/ssh_ops.h"
#include "ssh_standin.h"

namespace tavrix::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Drives the remote-command functions against a local SSH server and checks both ends: what the
// caller gets back, and what the server logged or holds in its sandbox. The fixture gives each
// test a new server and an empty temporary folder, so known_hosts starts out absent. Tests connect
// through the fixture's helpers, run scripts over the returned connection, and then read the exec
// log, the sudo shim's log or sandbox files. The last test needs no server and examines the built
// command and its input directly.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

class SshOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    server = std::make_unique<SshStandin>();
  }
  fs::path known_hosts() const { return fs::path(dir.path().toStdString()) / "known_hosts"; }
  ConnParams params(const std::string& login, const std::string& password) const {
    return {server->host(), server->port(), login, password};
  }
  ConnParams params() const { return params(server->user(), server->password()); }
  std::unique_ptr<SshConnection> connect(const ConnParams& p) {
    return connect_to_server(p, 10, known_hosts());
  }
  std::unique_ptr<SshConnection> connect() { return connect(params()); }

  QTemporaryDir dir;
  std::unique_ptr<SshStandin> server;
};

TEST_F(SshOpsTest, FirstContactRecordsTheKeyAndProceeds) {
  auto c = connect();
  EXPECT_EQ(run_remote_command(*c, "echo hello").out, "hello\n");
  // The port is not the SSH default, so the host is written in brackets with its port. The whole
  // file is compared, newline included, so an extra record or stray text would show.
  const std::string line = "[127.0.0.1]:" + std::to_string(server->port()) + " " +
                           server->host_key() + "\n";
  EXPECT_EQ(read_all(known_hosts()), line);
  c.reset();
  connect();  // the recorded key lets the next connection in
  EXPECT_EQ(read_all(known_hosts()), line);
}

TEST_F(SshOpsTest, ChangedKeyFailsTheConnection) {
  // The returned connection is a temporary and closes at the end of this statement. Only the
  // recorded key outlives it.
  connect();
  const std::string recorded = read_all(known_hosts());
  server->change_host_key();
  try {
    connect();
    // FAIL() records the failure and returns; it does not throw an SshError, so the handler below
    // cannot hide a connection that was let in.
    FAIL() << "a changed host key must refuse the connection";
  } catch (const SshError& e) {
    const std::string m = e.what();
    EXPECT_NE(m.find("127.0.0.1:" + std::to_string(server->port())), std::string::npos) << m;
    EXPECT_NE(m.find(known_hosts().string()), std::string::npos) << m;
    EXPECT_NE(m.find("строку 1"), std::string::npos) << m;
  }
  // A refusal leaves the file as it was: the new key neither replaces the recorded one nor is
  // added beside it.
  EXPECT_EQ(read_all(known_hosts()), recorded);
  EXPECT_TRUE(server->exec_log().empty()) << "nothing may run on a refused server";
}

TEST_F(SshOpsTest, ConnectFailuresAreErrorsWithinTheTimeout) {
  EXPECT_THROW(connect(params(server->user(), "wrong")), SshError);

  SilentSshListener silent;
  auto t0 = Clock::now();
  EXPECT_THROW(connect_to_server({"127.0.0.1", silent.port(), "u", "p"}, 1, known_hosts()), SshError);
  // The bound leaves slack over the 1-second timeout but stays under the 10 seconds the fixture's
  // helper passes, so ignoring the argument would be noticed.
  EXPECT_LT(seconds_since(t0), 5.0);

  EXPECT_THROW(connect_to_server({"127.0.0.1", unused_loopback_port(), "u", "p"}, 2, known_hosts()),
               SshError);
}

TEST_F(SshOpsTest, TwoThreadsMeetingANewServerRecordOneLine) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  // Six threads may all find known_hosts absent and try to record the same key. Each must still
  // connect and run its command.
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&] {
      try {
        auto c = connect();
        if (run_remote_command(*c, "echo x").out == "x\n") ++ok;
      } catch (const std::exception& e) {
        // An exception leaving a thread function would end the whole process through
        // std::terminate, so it is turned into a test failure here.
        ADD_FAILURE() << e.what();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok, 6);
  const std::string text = read_all(known_hosts());
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

// The table fixes the rule: sudo is used unless the login is exactly "root" or the password is
// empty. "Root" with a capital letter is an ordinary login.
TEST_F(SshOpsTest, SudoRuleByLoginAndPassword) {
  server->add_user("root", "rootpw");
  server->add_user("Root", "bigpw");
  server->add_user("nopass", "");
  struct Case {
    std::string login, password;
    bool sudo;
  } cases[] = {
      {server->user(), server->password(), true},
      {"root", "rootpw", false},
      {"Root", "bigpw", true},
      {"nopass", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uses_sudo(c.login, c.password), c.sudo) << c.login;
    // All cases share one server and its log keeps growing, so the check below compares the growth
    // during this case, not the total.
    const size_t sudo_calls = server->shim_log("sudo").size();
    auto conn = connect(params(c.login, c.password));
    BashResult r = run_remote_bash(*conn, c.login, c.password, "echo \"ran as $USER\"; exit 4");
    EXPECT_EQ(r.status, 4) << c.login;
    EXPECT_EQ(r.out, "ran as " + c.login + "\n") << c.login;
    EXPECT_EQ(server->shim_log("sudo").size(), sudo_calls + (c.sudo ? 1 : 0)) << c.login;
    // sudo's prompt is cut out, so the error output is the script's own.
    EXPECT_EQ(r.err, "") << c.login;  // and no password line reached bash
    const auto commands = server->exec_log();
    ASSERT_FALSE(commands.empty()) << c.login;
    const std::string cmd = commands.back();
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(cmd.rfind(c.sudo ? "sudo -S -p '[tavrix-sudo-password]' bash -c " : "bash -s", 0), 0u) << cmd;
    // Searching for an empty string succeeds at position 0, so the check would fail for the login
    // without a password.
    if (!c.password.empty()) {
      EXPECT_EQ(cmd.find(c.password), std::string::npos) << cmd;
    }
  }
}

// Password-less sudo: sudo reads nothing, so the password line reaches the
// wrapper, which must throw it away instead of running or printing it.
TEST_F(SshOpsTest, PasswordNeverRunOrPrintedWhenSudoDoesNotAsk) {
  const std::string login = "deploy";
  // If a shell ever ran this line it would create two files and print LEAK, so running it and
  // printing it both leave a trace to look for.
  const std::string password = "pw$(touch /tmp/pwned)`touch /tmp/pwned2`;echo LEAK";
  server->add_user(login, password);
  auto c = connect(params(login, password));
  // The script reads its own next input line. A leftover password line, or a script line swallowed
  // on the way, would change the text between the brackets.
  const std::string script = "echo start; read -r next; echo \"next=[$next]\"\n";

  // The expectations are the same for both modes: whether sudo takes the password line or leaves
  // it, the script must find the same input after it.
  for (auto mode : {SshStandin::SudoMode::NoPassword, SshStandin::SudoMode::Password}) {
    server->set_sudo_mode(mode);
    BashResult r = run_remote_bash(*c, login, password, script + "the line after\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "start\nnext=[the line after]\n");
    for (const std::string* text : {&r.out, &r.err}) {
      EXPECT_EQ(text->find("pw$"), std::string::npos) << *text;
      EXPECT_EQ(text->find("LEAK"), std::string::npos) << *text;
    }
    EXPECT_FALSE(server->read_remote_file("/tmp/pwned")) << "the password was run";
    EXPECT_FALSE(server->read_remote_file("/tmp/pwned2")) << "the password was run";
  }
  for (const auto& cmd : server->exec_log()) EXPECT_EQ(cmd.find("pw$"), std::string::npos) << cmd;

  // The plain form "sudo -S bash -s" does run it: the test above would see it.
  server->set_sudo_mode(SshStandin::SudoMode::NoPassword);
  // This has to come after the loop, because it creates the very file whose absence the loop
  // checks.
  BashResult naive = run_with_stdin(*c, "sudo -S bash -s", password + "\necho done\n", 10);
  EXPECT_TRUE(server->read_remote_file("/tmp/pwned"));
  EXPECT_NE(naive.out.find("LEAK"), std::string::npos);
}

// sudo reads one line per try from the same input as the script: sent all
// at once, the marker and the script's first line were tried as passwords
// too, three failures per operation.
TEST_F(SshOpsTest, SudoWithAWrongPasswordCostsOneTryAndRunsNothing) {
  auto c = connect();
  const auto t0 = Clock::now();
  BashResult r = run_remote_bash(*c, server->user(), "not-it", "touch /tmp/ran\necho more\n");
  EXPECT_LT(seconds_since(t0), 5.0);
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(r.sudo_refused);
  EXPECT_EQ(r.err, sudo_refused_message(server->user()));
  EXPECT_EQ(server->sudo_failures(), 1);
  EXPECT_FALSE(server->read_remote_file("/tmp/ran"));
  // The refused password is not offered again, on this connection or a new
  // one: the refusal comes at once and sudo is not called.
  auto fresh = connect();
  for (SshConnection* on : {c.get(), fresh.get()}) {
    BashResult again = run_remote_bash(*on, server->user(), "not-it", "touch /tmp/ran\n");
    EXPECT_TRUE(again.sudo_refused);
    EXPECT_NE(again.status, 0);
    EXPECT_EQ(again.err, sudo_refused_message(server->user()));
  }
  EXPECT_EQ(server->shim_log("sudo").size(), 1u);
  EXPECT_EQ(server->sudo_failures(), 1);
  // Another password (edited) is asked for: the right one afterwards, no
  // refusal, nothing counted.
  BashResult ok = run_remote_bash(*c, server->user(), server->password(), "echo fine\n");
  EXPECT_FALSE(ok.sudo_refused);
  EXPECT_EQ(ok.out, "fine\n");
  EXPECT_EQ(server->sudo_failures(), 1);
  // Another server is another account: its own first try.
  SshStandin other;
  auto o = connect_to_server({other.host(), other.port(), other.user(), other.password()}, 10, known_hosts());
  EXPECT_TRUE(run_remote_bash(*o, other.user(), "not-it", "true\n").sudo_refused);
  EXPECT_EQ(other.sudo_failures(), 1);
}

TEST_F(SshOpsTest, BashTimeoutIsPerWait) {
  auto c = connect();
  auto t0 = Clock::now();
  // The login argument only selects the plain bash form; the connection itself belongs to the
  // server's ordinary user. It is used again below, so a timeout must leave it usable.
  EXPECT_THROW(run_remote_bash(*c, "root", "", "echo begun; sleep 60", 1), SshTimeout);
  EXPECT_LT(seconds_since(t0), 5.0);
  // Steady output longer than the timeout in total is fine.
  BashResult r = run_remote_bash(*c, "root", "", "for i in 1 2 3 4; do echo $i; sleep 0.5; done", 1);
  // Four steps of half a second take about 2 seconds, twice the timeout, yet no single silence
  // lasts longer than 1 second.
  EXPECT_EQ(r.out, "1\n2\n3\n4\n");
  EXPECT_EQ(r.status, 0);
}

TEST_F(SshOpsTest, NoExitStatusGivesMinusOne) {
  auto c = connect();
  server->set_no_exit_status(true);
  BashResult r = run_remote_bash(*c, server->user(), server->password(), "echo out; exit 3");
  // The script's 3 is lost because the server sends no status. -1 cannot be mistaken for a real
  // exit code, since those run from 0 to 255.
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.out, "out\n");
  server->set_no_exit_status(false);
  EXPECT_EQ(run_remote_bash(*c, server->user(), server->password(), "exit 3").status, 3);
}

TEST_F(SshOpsTest, InvalidUtf8DroppedByBashRefusedByCommand) {
  auto c = connect();
  // The doubled backslashes reach the remote printf as escapes, so the invalid bytes first appear
  // in the command's output and the command text itself stays valid.
  const std::string cmd = "printf '  a\\xffb\\xfe \\xd0\\x9f\\n'; printf 'x\\xc3y' >&2";
  BashResult r = run_remote_bash(*c, "root", "", cmd);
  EXPECT_EQ(r.out, "  ab \xd0\x9f\n");  // untrimmed, valid Cyrillic kept
  // 0xC3 opens a two-byte character but "y" cannot continue it. Only the opening byte is dropped
  // and "y" survives.
  EXPECT_EQ(r.err, "xy");
  EXPECT_THROW(run_remote_command(*c, cmd), SshError);
  // Standard output is valid here, so a bad byte in the error output alone is enough for the
  // refusal.
  EXPECT_THROW(run_remote_command(*c, "printf 'ok'; printf '\\xff' >&2"), SshError);
}

TEST_F(SshOpsTest, CommandAndStdinRunner) {
  auto c = connect();
  // The command ends with 9, and the output is still returned without an exception.
  CommandOutput o = run_remote_command(*c, "echo \"  out \"; echo err >&2; cat; exit 9");
  EXPECT_EQ(o.out, "  out \n");  // cat saw end of input at once
  EXPECT_EQ(o.err, "err\n");

  BashResult r = run_with_stdin(*c, "tr a-z A-Z; printf '\\xff' >&2; exit 2", "abc\n", 10);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "ABC\n");
  EXPECT_EQ(r.err, "");
}

TEST(SshOpsInvocation, SudoFormKeepsThePasswordOffTheCommandLine) {
  const std::string marker = fresh_marker("pw");
  EXPECT_NE(marker, fresh_marker("pw"));
  BashInvocation plain = bash_invocation("root", "pw", "echo 1\n", marker);
  EXPECT_EQ(plain.command, "bash -s");
  EXPECT_EQ(plain.input, "echo 1\n");

  // The quote in the password would break the quoting if the password were ever placed in the
  // command.
  BashInvocation sudo = bash_invocation("admin", "p'w", "echo 1\n", marker);
  EXPECT_EQ(sudo.command.rfind("sudo -S -p '[tavrix-sudo-password]' bash -c '", 0), 0u);
  EXPECT_EQ(sudo.command.find("p'w"), std::string::npos);
  EXPECT_NE(sudo.command.find(marker), std::string::npos);
  // Order matters: sudo reads the first line as the password, and the marker line then separates
  // it from the script.
  EXPECT_EQ(sudo.input, "p'w\n" + marker + "\necho 1\n");
  // The wrapper is fixed text: only the marker differs between calls.
  BashInvocation other = bash_invocation("x", "q", "", fresh_marker("q"));
  // The marker is the last word of the command, so cutting at the last space removes just that.
  // Login, password and script all differ here and the rest must still match.
  EXPECT_EQ(other.command.substr(0, other.command.rfind(' ')),
            sudo.command.substr(0, sudo.command.rfind(' ')));
}

}  // namespace
}  // namespace tavrix::test
