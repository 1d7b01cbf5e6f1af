// Reading the server's health out of systemctl, df, date and /proc/uptime,
// and cutting the probe shell's answer back into its reads.
#include <gtest/gtest.h>

#include "platform/ssh_client.h"
#include "remote/health.h"
#include "remote/probe_session.h"

namespace tavrix::test {
namespace {

using State = ServiceHealth::State;

TEST(ServiceHealthRead, SystemctlAnswersGiveTheirStates) {
  struct Case {
    const char* name;
    std::string output;
    int status;
    State state;
    std::optional<int> exit_status;
    std::optional<int> restarts;
    std::optional<long long> since;
  };
  // Booted 10 000 s ago; the server's clock reads 1 000 000.
  const double uptime = 10000;
  const long long now = 1000000;
  const std::vector<Case> cases = {
      {"running for an hour", "LoadState=loaded\nActiveState=active\nSubState=running\nResult=success\n"
       "ExecMainStatus=0\nNRestarts=0\nActiveEnterTimestampMonotonic=6400000000\nStateChangeTimestampMonotonic=6400000000\n",
       0, State::Running, 0, 0, now - 3600},
      {"failed with code 3", "LoadState=loaded\nActiveState=failed\nSubState=failed\nResult=exit-code\n"
       "ExecMainStatus=3\nNRestarts=5\nActiveEnterTimestampMonotonic=0\nStateChangeTimestampMonotonic=9940000000\n",
       0, State::Failed, 3, 5, now - 60},
      {"waiting to restart", "LoadState=loaded\nActiveState=activating\nSubState=auto-restart\nResult=exit-code\n"
       "ExecMainStatus=1\nNRestarts=2\n",
       0, State::Restarting, 1, 2, std::nullopt},
      {"stopped", "LoadState=loaded\nActiveState=inactive\nSubState=dead\nResult=success\nExecMainStatus=0\n", 0,
       State::Stopped, 0, std::nullopt, std::nullopt},
      {"reloading still runs", "LoadState=loaded\nActiveState=reloading\nSubState=reload\n", 0, State::Running,
       std::nullopt, std::nullopt, std::nullopt},
      {"no such unit", "LoadState=not-found\nActiveState=inactive\nSubState=dead\nNRestarts=0\n", 0, State::NoUnit,
       std::nullopt, 0, std::nullopt},
      {"no systemctl at all", "NoSystemctl=yes\n", 0, State::NoSystemd, std::nullopt, std::nullopt, std::nullopt},
      {"systemctl without systemd",
       "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
       "Failed to connect to bus: Host is down\n",
       1, State::NoSystemd, std::nullopt, std::nullopt, std::nullopt},
      {"systemctl fails otherwise", "Failed to get properties: Access denied\n", 1, State::Unknown, std::nullopt,
       std::nullopt, std::nullopt},
      {"an older systemd without NRestarts, CR LF",
       "LoadState=loaded\r\nActiveState=active\r\nSubState=running\r\n", 0, State::Running, std::nullopt,
       std::nullopt, std::nullopt},
      {"a state systemd may add later", "LoadState=loaded\nActiveState=maintenance\n", 0, State::Unknown,
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceHealth h;
    read_service_state(h, c.output, c.status, uptime, now);
    EXPECT_EQ(h.state, c.state);
    EXPECT_EQ(h.exit_status, c.exit_status);
    EXPECT_EQ(h.restarts, c.restarts);
    EXPECT_EQ(h.since, c.since);
    EXPECT_EQ(h.failures.empty(), c.state != State::Unknown || !h.active_state.empty());
  }
  // The failed read says why, in systemctl's own words.
  ServiceHealth denied;
  read_service_state(denied, "Failed to get properties: Access denied\n", 1, uptime, now);
  EXPECT_EQ(denied.failures, std::vector<std::string>{"Состояние службы: Failed to get properties: Access denied"});
  // Without the uptime the timestamps place nothing.
  ServiceHealth no_uptime;
  read_service_state(no_uptime, cases[0].output, 0, std::nullopt, now);
  EXPECT_FALSE(no_uptime.since);
}

TEST(ServiceHealthRead, DfClockAndUptime) {
  const std::string two =
      "Filesystem     1024-blocks      Used Available Capacity Mounted on\n"
      "/dev/vdb1         10485760  10276044    209716      99% /var\n"
      "/dev/mapper/ubuntu--vg-root 52428800 26214400 26214400 50% /\n";
  const DiskReadings d = parse_df(two);
  ASSERT_TRUE(d.var_disk && d.root_disk);
  EXPECT_EQ(*d.var_disk, (DiskFree{"/var", 10485760ull * 1024, 209716ull * 1024, 2.0}));
  EXPECT_EQ(*d.root_disk, (DiskFree{"/", 52428800ull * 1024, 26214400ull * 1024, 50.0}));
  // A mount point with a blank in it, and /var on the root filesystem.
  const DiskReadings same = parse_df(
      "Filesystem 1024-blocks Used Available Capacity Mounted on\n"
      "/dev/sda1 100 90 10 90% /srv/my disk\n/dev/sda1 100 90 10 90% /\n");
  ASSERT_TRUE(same.var_disk);
  EXPECT_EQ(same.var_disk->mount, "/srv/my disk");
  EXPECT_EQ(same.var_disk->free_percent, 10.0);
  // Only / answered (no /var): it is the root's.
  const DiskReadings one = parse_df("Filesystem 1024-blocks Used Available Capacity Mounted on\n"
                                    "/dev/sda1 100 90 10 90% /\n");
  EXPECT_FALSE(one.var_disk);
  EXPECT_TRUE(one.root_disk);
  EXPECT_FALSE(parse_df("df: /var: No such file or directory\n").root_disk);

  EXPECT_EQ(parse_epoch("1767225600\n"), 1767225600);
  EXPECT_FALSE(parse_epoch("Thu Dec 31 2026\n"));
  EXPECT_FALSE(parse_epoch(""));
  EXPECT_EQ(parse_uptime("4333.87 12635.99\n"), 4333.87);
  EXPECT_FALSE(parse_uptime("-1 0\n"));
  EXPECT_FALSE(parse_uptime("up 3 days\n"));
}

TEST(ServiceHealthRead, JsonFormRoundTrips) {
  ServiceHealth h;
  h.state = State::Failed;
  h.active_state = "failed";
  h.sub_state = "failed";
  h.result = "exit-code";
  h.exit_status = 3;
  h.restarts = 5;
  h.since = 1767225600;
  h.var_disk = DiskFree{"/var", 1000, 10, 1.0};
  h.root_disk = DiskFree{"/", 2000, 1000, 50.0};
  h.clock_offset_s = -300;
  h.uptime_s = 4333.87;
  h.failures = {"Часы сервера: не прочитано"};
  const Json j = health_json(h);
  EXPECT_EQ(health_from_json(Json::parse(j.dump())), h);
  EXPECT_EQ(j["service"], "failed");
  // No object, and one from a later program with a state this one does
  // not know.
  EXPECT_FALSE(health_from_json(Json()));
  const auto later = health_from_json(Json{{"service", "hibernating"}, {"restarts", "x"}});
  ASSERT_TRUE(later);
  EXPECT_EQ(later->state, State::Unknown);
  EXPECT_FALSE(later->restarts);
}

// The shell's answer as it arrives in pieces of any size, a mark cut
// anywhere: every read gets its own output and status.
TEST(ProbeAnswerSplit, MarksCutAnywhereStillSplitTheReads) {
  const std::string t = "tavrix-probe-0123456789abcdef0123456789abcdef";
  const std::vector<ProbePart> parts = {ProbePart::Package, ProbePart::Config, ProbePart::Internet};
  const std::string whole = "motd from .bashrc\n" + t + " 0 0\n" + "install ok installed\t1.0\n" + "\n" + t +
                            " 1 0\n" + "" + "\n" + t + " 2 137\n" + "ok" + "\n" + t + " 3 0\n";
  for (size_t piece : {size_t(1), size_t(2), size_t(7), size_t(64), whole.size()}) {
    SCOPED_TRACE(piece);
    ProbeAnswerSplitter split(t, parts);
    ProbeAnswer a;
    std::string out;
    for (size_t at = 0; at < whole.size(); at += piece) {
      out += whole.substr(at, piece);
      split.feed(out, a);
    }
    EXPECT_FALSE(split.running());
    EXPECT_EQ(a.at(ProbePart::Package).out, "install ok installed\t1.0\n");
    EXPECT_EQ(a.at(ProbePart::Package).status, 0);
    EXPECT_TRUE(a.at(ProbePart::Config).ended);
    EXPECT_EQ(a.at(ProbePart::Config).out, "");
    EXPECT_EQ(a.at(ProbePart::Config).status, 137);
    EXPECT_EQ(a.at(ProbePart::Internet).out, "ok");
  }
  // Cut off inside the second read: the first is whole, the second runs.
  ProbeAnswerSplitter split(t, parts);
  ProbeAnswer a;
  split.feed(t + " 0 0\nx\n" + t + " 1 0\n[m]\ninn = 7", a);
  EXPECT_TRUE(a.at(ProbePart::Package).ended);
  EXPECT_FALSE(a.at(ProbePart::Config).ended);
  EXPECT_EQ(split.running(), ProbePart::Config);
  // A read that sends more than its bound fails while it runs.
  ProbeAnswerSplitter big(t, {ProbePart::Service});
  ProbeAnswer b;
  EXPECT_THROW(big.feed(t + " 0 0\n" + std::string(probe_part_bounds(ProbePart::Service).max_bytes + 1, 'x'), b),
               SshError);
}

// The health never fails the probe: a read of it that broke off is said in
// its failures, and the three reads before it stand.
TEST(ProbeAnswerSplit, HealthReadThatBrokeOffLeavesTheProbeStanding) {
  ProbeAnswer a;
  a.asked = {ProbePart::Package, ProbePart::Config, ProbePart::Internet, ProbePart::Service,
             ProbePart::Disk,    ProbePart::Clock,  ProbePart::Uptime};
  a.at(ProbePart::Package) = {true, "install ok installed\t2.6\n", 0, {}};
  a.at(ProbePart::Config) = {true, "inn = 1\n\n__TAVRIX_CONFIG_END__\n", 0, {}};
  a.at(ProbePart::Internet) = {true, "fail\n", 0, {}};
  a.failure = std::make_exception_ptr(SshTimeout("Сервер не ответил за 2 с"));
  a.failed_in = ProbePart::Service;
  const ProbeReadings r = read_probe_answer(a, nullptr);
  EXPECT_EQ(r.package.version, "2.6");
  EXPECT_EQ(r.inn, "1");
  EXPECT_FALSE(r.internet);
  EXPECT_EQ(r.health.state, State::Unknown);
  EXPECT_EQ(r.health.failures,
            (std::vector<std::string>{"Состояние службы: Сервер не ответил за 2 с", "Свободное место: не прочитано",
                                      "Часы сервера: не прочитано", "Время работы сервера: не прочитано"}));
  // The same break inside the configuration read fails the probe with it.
  a.at(ProbePart::Config).ended = false;
  a.failed_in = ProbePart::Config;
  EXPECT_THROW(read_probe_answer(a, nullptr), SshTimeout);
}

}  // namespace
}  // namespace tavrix::test
