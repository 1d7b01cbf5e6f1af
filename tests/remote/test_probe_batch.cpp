// The bounded pool of probes: on its own with a probe that only waits, and
// behind "🔄 Проверить все" against several stand-in servers.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "core/run_logs.h"
#include "remote/probe_batch.h"
#include "remote_ops_fixture.h"

namespace tavrix::test {
namespace {

using namespace std::chrono_literals;

std::vector<ServerPtr> servers_named(int n) {
  std::vector<ServerPtr> v;
  for (int i = 0; i < n; ++i)
    v.push_back(std::make_shared<Server>(Json{{"ip", "10.0.0." + std::to_string(i)}}));
  return v;
}

TEST(ProbeBatch, RunsEachServerOnceWithAtMostTheSettingAtOnce) {
  for (int parallel : {1, 3, 8}) {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> started;
    std::set<std::thread::id> threads;
    int running = 0, peak = 0;
    ProbeBatch batch(parallel);
    batch.run(servers_named(20), [&](const ServerPtr& s) {
      std::unique_lock lock(mu);
      started.push_back(s->ip());
      threads.insert(std::this_thread::get_id());
      peak = std::max(peak, ++running);
      cv.notify_all();
      // Each probe of the first wave waits until the pool has started as many
      // as it may, so the peak does not depend on how fast threads start on
      // a loaded machine (a pool that allowed fewer fails after the wait).
      cv.wait_for(lock, 10s, [&] { return peak >= parallel; });
      --running;
    });
    EXPECT_EQ(batch.done(), 20u) << parallel;
    EXPECT_EQ(std::set<std::string>(started.begin(), started.end()).size(), 20u) << parallel;
    EXPECT_EQ(peak, parallel) << parallel;
    if (parallel == 1) {
      // One after another, in list order, on the batch's own thread.
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
      for (int i = 0; i < 20; ++i) EXPECT_EQ(started[i], "10.0.0." + std::to_string(i));
    }
  }
}

TEST(ProbeBatch, StopLetsRunningProbesFinishAndStartsNoMore) {
  ProbeBatch batch(4);
  std::atomic<int> started{0};
  std::atomic<int> started_at_stop{-1};
  batch.run(
      servers_named(30),
      [&](const ServerPtr&) {
        ++started;
        std::this_thread::sleep_for(20ms);
      },
      [&](const ServerPtr&, size_t done, size_t) {
        if (done != 6) return;
        batch.stop();
        started_at_stop = started.load();
      });
  EXPECT_TRUE(batch.stopped());
  // The sixth to end stopped it, and the probes then running went on to
  // their end. How many others ended in between depends on the machine's
  // load; after the stop, only a probe whose server another thread had
  // already taken may still begin (one a thread at most).
  EXPECT_GE(started_at_stop.load(), 6);
  EXPECT_LE(started.load(), started_at_stop.load() + 3);
  EXPECT_LT(started.load(), 30);
  EXPECT_EQ(batch.done(), static_cast<size_t>(started.load()));

  ProbeBatch before(4);
  before.stop();
  before.run(servers_named(5), [&](const ServerPtr&) { ADD_FAILURE() << "probed after stop"; });
  EXPECT_EQ(before.done(), 0u);
}

TEST(ProbeBatch, SettingIsClampedAndOddValuesCountAsOne) {
  const std::vector<std::pair<Json, int>> cases = {
      {Json(8), 8},  {Json(0), 1},     {Json(-5), 1},  {Json(33), 32}, {Json(1e9), 32},
      {Json(4.0), 4}, {Json(2.5), 1},  {Json("8"), 1}, {Json(), 1},    {Json(true), 1},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(parallel_probes_from(v), want) << v.dump();
  // Integers beyond 64 bits, as settings.json's reader keeps them.
  EXPECT_EQ(parallel_probes_from(*parse_json("123456789012345678901234567890")), 32);
  EXPECT_EQ(parallel_probes_from(*parse_json("-123456789012345678901234567890")), 1);
}

// Several stand-ins, each on its own loopback address so that the status
// cache keeps them apart, and a server that refuses connections.
class ProbePoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    registry = std::make_unique<Registry>(data / "servers.json", nullptr);
    config.internet_test_host = "127.0.0.1";
    ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config, [] {});
  }
  void TearDown() override { wait_for_workers(30s); }

  SshStandin& add_standin(int last_octet, double slow_s = 0) {
    SshStandin::Options o;
    o.bind_address = "127.0.0." + std::to_string(last_octet);
    standins.push_back(std::make_unique<SshStandin>(o));
    SshStandin& s = *standins.back();
    s.set_package_version("2.6.0-848");
    if (slow_s > 0) s.set_shim_delay("dpkg-query", slow_s);
    registry->append(std::make_shared<Server>(record_for(s, o.bind_address)));
    return s;
  }
  void add_refusing() { registry->append(std::make_shared<Server>(unreachable_record())); }

  std::vector<QString> status_texts() const {
    std::vector<QString> t;
    for (const auto& [text, repaint] : ui.statuses) t.push_back(text);
    return t;
  }
  bool ended() const {
    return !ui.batch_states.empty() && !ui.batch_states.back() && !ops->batches_running();
  }

  TempDir data;
  RecordingUi ui;
  StatusCache cache;
  Config config;
  std::vector<std::unique_ptr<SshStandin>> standins;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<RemoteOps> ops;
};

TEST_F(ProbePoolTest, RowsUpdateAsServersAnswerAndProgressShows) {
  add_standin(11, 2.0);  // first in the list, last to answer
  add_standin(12);
  add_refusing();
  add_standin(13);
  ops->set_parallel_probes([] { return 4; });
  ops->check_all_servers();
  ASSERT_TRUE(pump_until([&] { return ended(); }, 60000));

  // Each row was redrawn once, as its server answered; the slow one last.
  ASSERT_EQ(ui.row_refreshes.size(), 4u);
  EXPECT_EQ(ui.row_refreshes.back(), "127.0.0.11");
  EXPECT_EQ(std::set<std::string>(ui.row_refreshes.begin(), ui.row_refreshes.end()),
            (std::set<std::string>{"127.0.0.11", "127.0.0.12", "127.0.0.13", kDownIp}));
  EXPECT_EQ(ui.refreshes, 1);  // and the whole table once at the end
  for (const char* ip : {"127.0.0.11", "127.0.0.12", "127.0.0.13"})
    EXPECT_EQ(entry_of(cache, ip).online, true) << ip;
  EXPECT_EQ(entry_of(cache, kDownIp).online, false);
  // The failure is kept in the server's stored log, the successes are not.
  const auto failed = RunLogs(data.path()).list(kDownIp);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_NE(failed[0].name.find("-probe.log"), std::string::npos);
  EXPECT_NE(slurp(failed[0].path).find("❌ "), std::string::npos);
  EXPECT_TRUE(RunLogs(data.path()).list("127.0.0.12").empty());

  const auto texts = status_texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts.front(), "Проверка всех серверов...");
  EXPECT_TRUE(ui.statuses.front().second);  // drawn at once
  EXPECT_EQ(texts[1], "Проверка 0/4…");
  EXPECT_EQ(texts[texts.size() - 2], "Проверка 4/4…");
  EXPECT_EQ(texts.back(), "Проверка завершена. Проверено 4: служба работает 3, не работает 0, недоступны 1");
  EXPECT_EQ(ui.batch_states, (std::vector<bool>{true, false}));
}

// A server that did not answer the last batch starts first in the next
// pooled one, so that its wait overlaps the others.
TEST_F(ProbePoolTest, LastTimesFailuresStartFirst) {
  add_standin(41);
  add_standin(42);
  add_refusing();
  ops->set_parallel_probes([] { return 2; });
  ops->check_all_lm_versions();
  ASSERT_TRUE(pump_until([&] { return ended(); }, 60000));
  ASSERT_EQ(ui.row_refreshes.size(), 3u);

  ui.row_refreshes.clear();
  ui.batch_states.clear();
  ops->check_all_lm_versions();
  ASSERT_TRUE(pump_until([&] { return ended(); }, 60000));
  ASSERT_EQ(ui.row_refreshes.size(), 3u);
  EXPECT_EQ(ui.row_refreshes.front(), kDownIp);
}

TEST_F(ProbePoolTest, OneAtATimeKeepsTheSerialBatch) {
  add_standin(21);
  add_refusing();
  add_standin(22);
  // No source given: one probe at a time, as the button always did.
  ops->check_all_servers();
  ASSERT_TRUE(pump_until([&] { return ended(); }, 60000));
  EXPECT_EQ(status_texts(), (std::vector<QString>{"Проверка всех серверов...",
                                                  "Проверка завершена. Проверено 3: служба работает 2, "
                                                  "не работает 0, недоступны 1"}));
  EXPECT_TRUE(ui.row_refreshes.empty());
  EXPECT_EQ(ui.refreshes, 1);
  EXPECT_EQ(entry_of(cache, "127.0.0.22").online, true);

  // The start-up batch shows no text of its own, only the counts at its end.
  ui.statuses.clear();
  ui.batch_states.clear();
  ops->check_all_lm_versions();
  ASSERT_TRUE(pump_until([&] { return ended(); }, 60000));
  EXPECT_EQ(status_texts(), (std::vector<QString>{"Проверено 3: служба работает 2, не работает 0, недоступны 1"}));
  EXPECT_EQ(ui.refreshes, 2);
}

TEST_F(ProbePoolTest, StopEndsTheBatchAfterTheRunningProbes) {
  SshStandin& slow1 = add_standin(31, 1.5);
  SshStandin& slow2 = add_standin(32, 1.5);
  add_standin(33);
  add_standin(34);
  ops->set_parallel_probes([] { return 2; });
  ops->check_all_lm_versions();
  // Both pool slots are busy with the slow servers: stop now.
  ASSERT_TRUE(pump_until([&] { return !slow1.exec_log().empty() && !slow2.exec_log().empty(); }));
  ops->stop_batches();
  ASSERT_TRUE(pump_until([&] { return ended(); }, 60000));
  EXPECT_EQ(entry_of(cache, "127.0.0.31").online, true);
  EXPECT_EQ(entry_of(cache, "127.0.0.32").online, true);
  EXPECT_FALSE(cache.get("127.0.0.33"));
  EXPECT_FALSE(cache.get("127.0.0.34"));
  EXPECT_EQ(status_texts().back(), "Проверка остановлена: проверено 2 из 4");
  EXPECT_EQ(ui.refreshes, 1);
}

}  // namespace
}  // namespace tavrix::test
