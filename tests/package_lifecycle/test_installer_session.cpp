// run_interactive_shell on a real pty of the SSH stand-in: codes behind the
// markers (never from the shell's echo of the command line), queued answers,
// the deadline, and failures to send.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

#include "package_lifecycle/installer_session.h"
#include "remote/ssh_ops.h"
#include "ssh_standin.h"
#include "test_util.h"

using namespace tavrix;
using namespace tavrix::test;
using namespace std::chrono_literals;

namespace {

class InstallerSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    server = std::make_unique<SshStandin>();
    conn = connect_to_server({server->host(), server->port(), server->user(), server->password()}, 15,
                        dir / "known_hosts");
  }
  void TearDown() override {
    if (conn) conn->close();
  }

  CodesMap run(const std::string& command, std::optional<std::string> sudo = std::nullopt,
               std::chrono::seconds deadline = 30s) {
    return run_interactive_shell(*conn, command, sudo, "", "", sink, answers, deadline);
  }
  std::string joined() {
    std::lock_guard lock(mu);
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    return all;
  }

  TempDir dir;
  std::unique_ptr<SshStandin> server;
  std::unique_ptr<SshConnection> conn;
  AnswerQueue answers;
  std::mutex mu;
  std::vector<std::string> lines;
  LogSink sink = [this](std::string l) {
    std::lock_guard lock(mu);
    lines.push_back(std::move(l));
  };
};

}  // namespace

TEST_F(InstallerSession, CodesFromTheOutputNotFromTheEcho) {
  const CodesMap codes =
      run("(exit 3); echo __APT_RC__:$?; (exit 100); echo __FIX_RC__:$?; echo __CFG_RC__:$((2+5))");
  const CodesMap expected{{"__APT_RC__", 3}, {"__FIX_RC__", 100}, {"__CFG_RC__", 7}};
  EXPECT_EQ(codes, expected);
  const std::string log = joined();
  // The run logs the command line itself: the terminal's echo is left out.
  EXPECT_EQ(log.find("echo __APT_RC__:$?"), std::string::npos) << log;
  EXPECT_EQ(log.find("⚠ Процесс установки прерван по таймауту."), std::string::npos);
  for (const auto& l : lines) EXPECT_FALSE(l.empty());
}

// A code whose digits arrive in two reads is completed by the later one; the
// last marker ends the session with its first digit. The markers are built
// by the shell so that the echo of the command line holds none of them.
TEST_F(InstallerSession, MarkerDigitsSplitAcrossReads) {
  const CodesMap codes = run(
      "a=__APT; f=__FIX; c=__CFG; printf \"${a}_RC__:1\"; sleep 0.4; printf '00\\n'; "
      "printf \"${a}_RC__:7\\n${f}_RC__:0\\n\"; printf \"${c}_RC__:1\"; sleep 0.4; printf '5\\n'");
  const CodesMap expected{{"__APT_RC__", 100}, {"__FIX_RC__", 0}, {"__CFG_RC__", 1}};
  EXPECT_EQ(codes, expected) << joined();
}

// Answers go out only while a question waits: one typed before it and a
// second Enter after its answer are refused with a log line and never
// written, so the question gets its own answer and nothing else reads one.
TEST_F(InstallerSession, AnswerOnlyToTheWaitingQuestion) {
  answers.push("touch /tmp/early");
  std::atomic<bool> done{false};
  std::thread typist([&] {
    while (!done && !answers.question().waiting) std::this_thread::sleep_for(10ms);
    answers.push("Иван");
    answers.push("touch /tmp/twice");
  });
  const CodesMap codes =
      run("printf 'Имя: '; read -r a; sleep 0.5; read -t 1 -r b; echo \"got:[$a][$b]\"; "
          "echo __APT_RC__:$?; echo __FIX_RC__:$((0)); echo __CFG_RC__:$((0))");
  done = true;
  typist.join();
  const std::string log = joined();
  EXPECT_EQ(codes.size(), 3u) << log;
  EXPECT_NE(log.find("got:[Иван][]"), std::string::npos) << log;
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string(kLogAnswerRefused)), 2) << log;
  EXPECT_FALSE(answers.question().waiting);
  EXPECT_FALSE(server->read_remote_file("/tmp/early"));
  EXPECT_FALSE(server->read_remote_file("/tmp/twice"));
}

// The shell ends with the command: what is typed after it meets no prompt,
// and the session ends without waiting for its deadline.
TEST_F(InstallerSession, NothingTypedAfterTheCommandReachesAShell) {
  std::atomic<bool> done{false};
  std::thread typist([&] {
    while (!done) {
      if (joined().find("got:") != std::string::npos) answers.push("touch /tmp/late");
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  run("a=go; echo \"got:$a\"; sleep 1", std::nullopt, 20s);
  const auto took = std::chrono::steady_clock::now() - t0;
  done = true;
  typist.join();
  EXPECT_LT(took, 10s);
  EXPECT_NE(joined().find(kLogShellEnded), std::string::npos) << joined();
  EXPECT_EQ(joined().find("по таймауту"), std::string::npos) << joined();
  EXPECT_NE(joined().find(kLogAnswerRefused), std::string::npos) << joined();
  EXPECT_FALSE(server->read_remote_file("/tmp/late"));
}

// Without a sudo password sudo's prompt stays unanswered, until the deadline.
TEST_F(InstallerSession, UnansweredPromptEndsAtTheDeadline) {
  const auto t0 = std::chrono::steady_clock::now();
  const CodesMap codes =
      run("echo __APT_RC__:$((4)); sudo -S true; echo __FIX_RC__:$?; echo __CFG_RC__:$?",
          std::nullopt, 2s);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(codes, (CodesMap{{"__APT_RC__", 4}}));
  const std::string log = joined();
  EXPECT_NE(log.find("[sudo] password for admin:"), std::string::npos);
  EXPECT_EQ(lines.back(), "⚠ Процесс установки прерван по таймауту.");
  EXPECT_TRUE(server->shim_log("sudo").size() == 1);
}

TEST_F(InstallerSession, SudoPasswordGoesThroughTheTerminalOnce) {
  const CodesMap codes = run(
      "sudo -S bash -c 'echo __APT_RC__:$?; echo __FIX_RC__:$?; echo __CFG_RC__:$?'", "secret");
  EXPECT_EQ(codes.size(), 3u) << joined();
  EXPECT_EQ(joined().find("secret"), std::string::npos);
}

// sudo refuses the answer and asks again: the session does not answer a
// second time (a second failed try) nor wait out its deadline; Ctrl-C ends
// sudo with one try counted.
TEST_F(InstallerSession, RefusedSudoPasswordEndsTheSessionAfterOneTry) {
  SessionControl control;
  const auto t0 = std::chrono::steady_clock::now();
  const CodesMap codes = run_interactive_shell(
      *conn, "sudo -S bash -c 'touch /tmp/ran; echo __CFG_RC__:$?'", std::string("wrong"), "", "",
      sink, answers, 30s, &control);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_TRUE(codes.empty());
  EXPECT_TRUE(control.sudo_refused);
  EXPECT_NE(joined().find(kLogSudoRefused), std::string::npos) << joined();
  EXPECT_EQ(joined().find("по таймауту"), std::string::npos);
  EXPECT_EQ(server->sudo_failures(), 1);
  EXPECT_FALSE(server->read_remote_file("/tmp/ran"));
}

TEST_F(InstallerSession, ClosedConnectionIsAnError) {
  conn->close();
  EXPECT_THROW(run("true"), SshError);
}

// A password question the session cannot answer: the window is told, the
// typed answer goes out, and the log shows "******" in its place, in the
// terminal's echo too. A plain question after it is typed visibly.
TEST_F(InstallerSession, TypedPasswordIsMaskedInTheLog) {
  std::atomic<bool> done{false};
  std::thread typist([&] {
    int step = 0;
    while (!done && step < 2) {
      if (step == 0 && answers.question().password) {
        answers.push("s3cret", true);
        ++step;
      } else if (step == 1 && answers.question().waiting && !answers.question().password &&
                 joined().find("Имя:") != std::string::npos) {
        answers.push("Иван");
        ++step;
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  // bash's read echoes on the pty, so both answers come back in the output.
  const CodesMap codes = run(
      "printf 'Пароль: '; read -r p; printf 'Имя: '; read -r n; echo \"got:[$p][$n]\"; "
      "echo __APT_RC__:$?; echo __FIX_RC__:$?; echo __CFG_RC__:$?",
      std::nullopt, 20s);
  done = true;
  typist.join();
  const std::string log = joined();
  EXPECT_EQ(codes.size(), 3u) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_NE(log.find("→ ******"), std::string::npos) << log;
  EXPECT_NE(log.find("got:[******][Иван]"), std::string::npos) << log;
  EXPECT_FALSE(answers.question().password);
}
