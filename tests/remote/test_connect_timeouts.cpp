// Each remote operation gives up on a server that never answers after its own
// connect timeout: 10 s for the probe and the INN dialog's read, 15 s for the
// INN change. The three run at once against a loopback port whose TCP
// handshake never completes, so the whole test takes about 15 s.
#include <chrono>
#include <thread>

#include "gui/remote_dialogs.h"
#include "remote/probe.h"
#include "remote_ops_fixture.h"

namespace tavrix::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(ConnectTimeouts, EachCallerWaitsItsOwnTime) {
  UnansweredPort port;
  TempDir data;
  RecordingUi ui;
  StatusCache cache;
  Registry registry(data / "servers.json", nullptr);
  RemoteOps ops(ui, registry, cache, data.path(), Config{}, [] {});
  auto record = [&](const char* name) {
    return std::make_shared<Server>(Json{{"name", name}, {"ip", "127.0.0.1"}, {"port", port.port()},
                                         {"login", "admin"}, {"password", "secret"}});
  };

  double probe_s = 0, read_s = 0, change_s = 0;
  auto timed = [](double& out, std::function<void()> fn) {
    return std::thread([&out, fn = std::move(fn)] {
      const auto t0 = Clock::now();
      fn();
      out = std::chrono::duration<double>(Clock::now() - t0).count();
    });
  };
  std::thread probe = timed(probe_s, [&] { ops.check_server(record("probe")); });
  std::thread read = timed(read_s, [&] { ops.load_current_inn(record("read"), {}); });
  std::thread change = timed(change_s, [&] { RemoteDialogs(ui, ops).applyInnChange(record("change"), "42"); });
  probe.join();
  read.join();
  change.join();

  EXPECT_GT(probe_s, 9.5);
  EXPECT_LT(probe_s, 13.0);
  EXPECT_GT(read_s, 9.5);
  EXPECT_LT(read_s, 13.0);
  EXPECT_GT(change_s, 14.5);
  EXPECT_LT(change_s, 18.0);

  const ProbeStatus entry = entry_of(cache, "127.0.0.1");
  EXPECT_EQ(entry, probe_failed(entry.error));
  EXPECT_EQ(entry.error.rfind("Сервер не ответил за 10 с (", 0), 0u) << entry.error;
  ASSERT_TRUE(pump_until([&] { return !ui.statuses.empty(); }));
  EXPECT_EQ(ui.statuses.back().first, QStringLiteral("Готов"));
  ASSERT_EQ(ui.prompts_rec.boxes.size(), 1u);
  EXPECT_TRUE(ui.prompts_rec.boxes[0].text.startsWith(QStringLiteral("Ошибка подключения: Сервер не ответил за 15 с (")))
      << ui.prompts_rec.boxes[0].text.toStdString();
}

}  // namespace
}  // namespace tavrix::test
