// A credential store that does not answer (a keyring waiting on its unlock
// prompt) never holds up the window: it appears with the registry's rows,
// takes input, and the secrets arrive once the store answers. No real
// Secret Service can be held mid-call on demand, so a double stands in for
// that one state: it answers from memory once the test lets it go.
#include <QLineEdit>
#include <future>

#include "gui_fixture.h"

using namespace tavrix;
using namespace tavrix::test;
namespace fs = std::filesystem;

namespace {

class HeldStore : public SecretStore {
 public:
  HeldStore(std::shared_future<void> go, std::unique_ptr<SecretStore> inner)
      : go_(std::move(go)), inner_(std::move(inner)) {}
  SecretRead read(const SecretKey& k) override { return hold(), inner_->read(k); }
  bool write(const SecretKey& k, const std::string& l, const std::string& v) override {
    return hold(), inner_->write(k, l, v);
  }
  bool remove(const SecretKey& k) override { return hold(), inner_->remove(k); }
  std::optional<std::vector<SecretKey>> list(const SecretKey& m) override { return hold(), inner_->list(m); }
  bool available() override { return hold(), true; }

 private:
  void hold() { go_.wait(); }
  std::shared_future<void> go_;
  std::unique_ptr<SecretStore> inner_;
};

}  // namespace

TEST(BlockedStore, WindowAppearsAndWorksWhileTheStoreHoldsThenTheSecretsArrive) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto inner = make_memory_secret_store();
  inner->write({{"kind", "setting"}, {"name", "api_token"}}, "", "tok-held");
  Json file = Json::array();
  for (int i = 0; i < 3; ++i) {
    const std::string ip = "127.0.0." + std::to_string(i + 2);
    file.push_back({{"name", "srv" + std::to_string(i)}, {"ip", ip}, {"port", 22}, {"login", "u"}});
    inner->write({{"kind", "server"}, {"ip", ip}, {"occurrence", "0"}, {"field", "password"}}, "",
                 "pw-" + std::to_string(i));
  }
  spit(dir / "servers.json", file.dump(2));
  spit(dir / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");

  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  // Should the window wait for the store after all, the test fails rather
  // than hangs: the store is let go after 20 s whatever happens.
  std::once_flag once;
  auto let_go = [&] { std::call_once(once, [&] { release.set_value(); }); };
  std::thread watchdog([&let_go, go] {
    if (go.wait_for(std::chrono::seconds(20)) == std::future_status::timeout) let_go();
  });

  Config cfg;
  cfg.lm_site = "https://127.0.0.1:9";
  cfg.probe_all_delay_ms = 3600 * 1000;
  cfg.update_check_delay_ms = 3600 * 1000;
  MainWindow root;
  QElapsedTimer t;
  t.start();
  auto app = std::make_unique<App>(root, dir.path(), std::make_unique<HeldStore>(go, std::move(inner)), cfg);
  root.show();
  QApplication::processEvents();
  EXPECT_LT(t.elapsed(), 5000);
  EXPECT_EQ(go.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the store was let go";

  // The rows are there; no secret is needed to draw them.
  ASSERT_EQ(row_count(*app), 3);
  EXPECT_EQ(cell_text(*app, 0, 0), "srv0");
  EXPECT_EQ(root.statusBarLabel()->text(), "Готов");

  // The event loop turns: a timer fires, and adding a server (which saves
  // and queues its secret for the store) completes at once.
  bool fired = false;
  QTimer::singleShot(10, &root, [&] { fired = true; });
  EXPECT_TRUE(QTest::qWaitFor([&] { return fired; }, 10000));
  // Loopback with a closed port: the probe that follows adding fails at once.
  ServersTab* tab = servers_tab_of(*app);
  type_text(field<QLineEdit>(tab, "ipEdit"), "127.0.0.1");
  field<QLineEdit>(tab, "portEdit")->selectAll();
  type_text(field<QLineEdit>(tab, "portEdit"), "9");
  type_text(field<QLineEdit>(tab, "loginEdit"), "u");
  type_text(field<QLineEdit>(tab, "passwordEdit"), "typed");
  SeenBox stray;
  ModalWatcher unexpected(answer_box(stray));
  QTest::mouseClick(button_by_text(&root, "➕ Добавить"), Qt::LeftButton);
  EXPECT_EQ(row_count(*app), 4);
  EXPECT_EQ(root.statusBarLabel()->text(), "Добавлен сервер 127.0.0.1 (127.0.0.1)");

  // What needs a secret waits for it off the UI thread.
  const ServerPtr first = app->servers->list()[0];
  auto params = std::async(std::launch::async, [first] { return conn_params(*first); });
  EXPECT_EQ(params.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(*app), "tokenEdit")->text(), "");

  EXPECT_EQ(go.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the store was let go";
  let_go();
  watchdog.join();
  ASSERT_EQ(params.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(params.get().password, "pw-0");
  app->credentials->settle();
  QCoreApplication::sendPostedEvents();  // the token the store handed over
  EXPECT_EQ(field<QLineEdit>(settings_tab_of(*app), "tokenEdit")->text(), "tok-held");
  EXPECT_EQ(field<QLineEdit>(check_tab_of(*app), "tokenEdit")->text(), "tok-held");
  EXPECT_EQ(app->servers->list()[3]->password(), "typed");
  EXPECT_EQ(app->credentials->read_server({"127.0.0.1", 0, "password"}).value, "typed");
  wait_for_workers(std::chrono::seconds(30));
}
