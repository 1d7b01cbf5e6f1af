// The credential store against a real GNOME Keyring in a D-Bus session of
// this test's own (tests/support/private_keyring_session): what the program
// sends to the Secret Service is counted on the bus itself.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <QLabel>
#include <QTest>
#include <atomic>
#include <cstdlib>

#include "core/credentials.h"
#include "core/registry.h"
#include "core/settings.h"
#include "core/ui.h"
#include "gui/app.h"
#include "gui/main_window.h"
#include "gui/servers_tab.h"
#include "gui/servers_tree.h"
#include "pump.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::pump_until;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::spit;
using tavrix::test::TempDir;

namespace {

#define REQUIRE_PRIVATE_KEYRING()                                                              \
  if (!std::getenv("TAVRIX_PRIVATE_KEYRING") || !make_system_secret_store()->available())      \
  GTEST_SKIP() << "needs a keyring of its own: ctest runs this through "                       \
                  "tests/support/private_keyring_session"

// Counts the method calls this process sends to the Secret Service on the
// session bus that libsecret shares.
class BusCounter {
 public:
  BusCounter() {
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (conn_) id_ = g_dbus_connection_add_filter(conn_, &BusCounter::filter, this, nullptr);
  }
  ~BusCounter() {
    if (conn_) {
      g_dbus_connection_remove_filter(conn_, id_);
      g_object_unref(conn_);
    }
  }
  GDBusConnection* connection() const { return conn_; }
  int prompts() const { return prompts_; }
  // Every call that changes the keyring: new items, new secrets, deletions,
  // new collections.
  int writes() const { return writes_; }

 private:
  static GDBusMessage* filter(GDBusConnection*, GDBusMessage* msg, gboolean incoming, gpointer self) {
    if (incoming || g_dbus_message_get_message_type(msg) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return msg;
    const std::string iface = g_dbus_message_get_interface(msg) ? g_dbus_message_get_interface(msg) : "";
    const std::string member = g_dbus_message_get_member(msg) ? g_dbus_message_get_member(msg) : "";
    auto* me = static_cast<BusCounter*>(self);
    if (iface == "org.freedesktop.Secret.Prompt" && member == "Prompt") ++me->prompts_;
    if ((iface == "org.freedesktop.Secret.Collection" && member == "CreateItem") ||
        (iface == "org.freedesktop.Secret.Item" && (member == "SetSecret" || member == "Delete")) ||
        (iface == "org.freedesktop.Secret.Service" && member == "CreateCollection"))
      ++me->writes_;
    return msg;
  }
  GDBusConnection* conn_ = nullptr;
  guint id_ = 0;
  std::atomic<int> prompts_{0};
  std::atomic<int> writes_{0};
};

// Locks the default collection with the Secret Service's own Lock call.
void lock_default_collection(GDBusConnection* conn) {
  GError* err = nullptr;
  GVariant* alias = g_dbus_connection_call_sync(
      conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "ReadAlias", g_variant_new("(s)", "default"), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &err);
  ASSERT_TRUE(alias) << (err ? err->message : "");
  const gchar* path = nullptr;
  g_variant_get(alias, "(&o)", &path);
  ASSERT_STRNE(path, "/");
  const gchar* paths[] = {path, nullptr};
  GVariant* locked = g_dbus_connection_call_sync(
      conn, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
      "Lock", g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, 5000,
      nullptr, &err);
  ASSERT_TRUE(locked) << (err ? err->message : "");
  g_variant_unref(locked);
  g_variant_unref(alias);
}

ServerPtr record(const std::string& ip, const std::string& password, const std::string& admin_password) {
  return std::make_shared<Server>(Json{{"name", ip}, {"ip", ip}, {"port", 22}, {"login", "u"},
                                       {"password", password}, {"comment", ""}, {"last_check", nullptr},
                                       {"lm_admin", "a"}, {"lm_admin_password", admin_password}});
}

// A first start that stores a token and `n` servers' secrets.
void first_start(const TempDir& dir, int n) {
  Credentials creds(make_system_secret_store());
  Settings settings(dir / "settings.json", &creds);
  settings.set("api_token", "tok-stored");
  Registry reg(dir / "servers.json", &creds);
  reg.load();
  for (int i = 0; i < n; ++i)
    reg.append(record("10.9.0." + std::to_string(i), "pw-" + std::to_string(i), "adm-" + std::to_string(i)));
  reg.save();
  creds.settle();
  ASSERT_FALSE(creds.memory_only());
}

}  // namespace

TEST(PrivateKeyring, SecondStartWithUnchangedSecretsWritesNothing) {
  REQUIRE_PRIVATE_KEYRING();
  TempDir dir;
  ScopedCwd cwd(dir.path());
  constexpr int kServers = 30;
  first_start(dir, kServers);

  BusCounter bus;
  ASSERT_TRUE(bus.connection());
  Credentials creds(make_system_secret_store());
  Settings settings(dir / "settings.json", &creds);
  Registry reg(dir / "servers.json", &creds);
  reg.load();
  creds.settle();
  // What a run does without changing a secret: a probe's save of
  // last_check, a setting saved.
  reg.list()[3]->set_last_check("2026-01-01 00:00:00");
  reg.save();
  settings.set("lm_version_manual", "2.6.0-900");
  creds.settle();

  EXPECT_EQ(bus.writes(), 0);
  EXPECT_EQ(bus.prompts(), 0);
  ASSERT_EQ(reg.list().size(), static_cast<size_t>(kServers));
  EXPECT_EQ(settings.get_text("api_token"), "tok-stored");
  EXPECT_EQ(reg.list()[7]->password(), "pw-7");
  EXPECT_EQ(reg.list()[29]->lm_admin_password(), "adm-29");

  // A changed secret is written.
  reg.list()[5]->set_password("pw-new");
  reg.save();
  creds.settle();
  EXPECT_GT(bus.writes(), 0);
}

TEST(PrivateKeyring, LockedKeyringAsksOnceThenSecretsStayInMemory) {
  REQUIRE_PRIVATE_KEYRING();
  TempDir dir;
  ScopedCwd cwd(dir.path());
  first_start(dir, 3);

  BusCounter bus;
  ASSERT_TRUE(bus.connection());
  lock_default_collection(bus.connection());

  CaptureStdout out;
  int notes = 0;
  {
    Credentials creds(make_system_secret_store());
    creds.on_memory_only([&notes] { ++notes; });
    Settings settings(dir / "settings.json", &creds);
    Registry reg(dir / "servers.json", &creds);
    reg.load();
    creds.settle();
    // Under no display the keyring's prompt ends as dismissed, as a
    // cancelled one does.
    EXPECT_LE(bus.prompts(), 1);
    EXPECT_TRUE(creds.memory_only());
    ASSERT_EQ(reg.list().size(), 3u);
    // Unread secrets are unknown, not empty, and are never written.
    EXPECT_EQ(reg.list()[0]->password(), "");
    EXPECT_TRUE(reg.list()[0]->secret_unknown("password"));

    // The run goes on with secrets in memory; nothing asks again.
    reg.list()[1]->set_password("typed-in-this-run");
    reg.save();
    settings.set("api_token", "tok-typed");
    reg.append(record("10.9.9.9", "pw-added", ""));
    reg.save();
    creds.settle();
    EXPECT_EQ(reg.list()[1]->password(), "typed-in-this-run");
    EXPECT_EQ(settings.get_text("api_token"), "tok-typed");
  }
  EXPECT_LE(bus.prompts(), 1);
  EXPECT_EQ(bus.writes(), 0);
  EXPECT_EQ(notes, 1);
  const std::string text = out.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("хранилище паролей недоступно"), std::string::npos) << text;
}

// No keyring at all (never made on this desktop): the first secret to store
// asks to create one, once; dismissed, the run goes on in memory and no
// later save asks again (it used to ask at every save, twice per server).
TEST(PrivateKeyring, MissingKeyringAsksOnceThenSecretsStayInMemory) {
  REQUIRE_PRIVATE_KEYRING();
  if (!std::getenv("TAVRIX_KEYRING_MISSING")) GTEST_SKIP() << "needs a session without any keyring";
  TempDir dir;
  ScopedCwd cwd(dir.path());
  // Files of an older version, secrets still in them: loading moves them.
  spit(dir / "settings.json", R"({"api_token": "tok-old", "check_lm_versions": false})");
  Json file = Json::array();
  for (int i = 0; i < 5; ++i)
    file.push_back(record("10.8.0." + std::to_string(i), "pw-" + std::to_string(i), "adm")->snapshot());
  spit(dir / "servers.json", file.dump(2));

  BusCounter bus;
  ASSERT_TRUE(bus.connection());
  CaptureStdout out;
  int notes = 0;
  {
    Credentials creds(make_system_secret_store());
    creds.on_memory_only([&notes] { ++notes; });
    Settings settings(dir / "settings.json", &creds);
    Registry reg(dir / "servers.json", &creds);
    reg.load();
    reg.save();
    creds.settle();
    EXPECT_TRUE(creds.memory_only());
    for (int round = 0; round < 3; ++round) {
      reg.list()[round]->set_password("typed-" + std::to_string(round));
      reg.save();
      settings.set("api_token", "tok-" + std::to_string(round));
      reg.append(record("10.8.1." + std::to_string(round), "pw-new", ""));
      reg.save();
    }
    creds.settle();
    ASSERT_EQ(reg.list().size(), 8u);
    EXPECT_EQ(reg.list()[4]->password(), "pw-4");
    EXPECT_EQ(reg.list()[0]->password(), "typed-0");
    EXPECT_EQ(settings.get_text("api_token"), "tok-2");
  }
  EXPECT_LE(bus.prompts(), 1);
  EXPECT_EQ(notes, 1);
  // No secret went to a file instead.
  EXPECT_EQ(slurp(dir / "servers.json").find("pw-"), std::string::npos);
  EXPECT_EQ(slurp(dir / "settings.json").find("tok-"), std::string::npos);
  size_t lines = 0;
  const std::string text = out.text();
  for (size_t at = 0; (at = text.find("хранилище паролей", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << text;
}

// The program itself on a locked keyring: the window is up before the store
// has answered, and once the prompt is over the status bar says that the
// secrets stay in memory; the console has said it once.
TEST(PrivateKeyring, LockedKeyringWindowNotesTheFallbackInTheStatusBar) {
  REQUIRE_PRIVATE_KEYRING();
  TempDir dir;
  ScopedCwd cwd(dir.path());
  first_start(dir, 3);
  spit(dir / "settings.json", R"({"check_lm_versions": false, "auto_update_enabled": false})");

  BusCounter bus;
  ASSERT_TRUE(bus.connection());
  lock_default_collection(bus.connection());

  CaptureStdout out;
  Config cfg;
  cfg.lm_site = "https://127.0.0.1:9";
  cfg.cdn_directory_host = "https://127.0.0.1:9";
  cfg.probe_all_delay_ms = 3600 * 1000;
  cfg.update_check_delay_ms = 3600 * 1000;
  {
    MainWindow window;
    App app(window, dir.path(), make_system_secret_store(), cfg);
    window.show();
    QApplication::processEvents();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.serversTab()->table()->model()->rowCount(), 3);

    pump_until([&] { return window.statusBarLabel()->text() == App::kSecretsInMemoryOnly; }, 30000);
    EXPECT_EQ(window.statusBarLabel()->text(), App::kSecretsInMemoryOnly);
    EXPECT_TRUE(app.credentials->memory_only());
    app.credentials->settle();
    wait_for_workers(std::chrono::seconds(30));
  }
  EXPECT_LE(bus.prompts(), 1);
  EXPECT_EQ(bus.writes(), 0);
  // Other start-up lines (the release page behind a closed port) may come
  // too; the store's is there once.
  const std::string text = out.text();
  size_t lines = 0;
  for (size_t at = 0; (at = text.find("хранилище паролей", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 1u) << text;
  EXPECT_NE(text.find("хранилище паролей недоступно"), std::string::npos) << text;
}
