// The credential store: the real Secret Service (GNOME Keyring in the private
// D-Bus session that the test command starts), on Windows the real Credential
// Manager (Wine's, in the test run's own prefix), and the unreachable path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include "core/credentials.h"
#include "core/registry.h"
#include "core/settings.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::TempDir;

namespace {

#ifdef _WIN32
// Credential Manager is always there on Windows: its absence is a fault.
#define REQUIRE_SECRET_SERVICE() \
  ASSERT_TRUE(make_system_secret_store()->available()) << "Credential Manager is not available"
#else
bool have_secret_service() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus && make_system_secret_store()->available();
}

#define REQUIRE_SECRET_SERVICE()                                                          \
  if (!have_secret_service())                                                             \
  GTEST_SKIP() << "no Secret Service on a session bus: run the suite through scripts/test, " \
                  "which starts gnome-keyring in a private D-Bus session"
#endif

}  // namespace

TEST(SecretService, WriteReadListRemove) {
  REQUIRE_SECRET_SERVICE();
  auto store = make_system_secret_store();
  const SecretKey k{{"kind", "test"}, {"name", "round-trip"}};
  ASSERT_TRUE(store->write(k, "Таврикс test", "пароль с пробелом"));
  auto r = store->read(k);
  ASSERT_EQ(r.status, SecretLookup::Found);
  EXPECT_EQ(r.value, "пароль с пробелом");
  auto all = store->list({{"kind", "test"}});
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at(0).at("name"), "round-trip");
  ASSERT_TRUE(store->remove(k));
  EXPECT_EQ(store->read(k).status, SecretLookup::Absent);
}

TEST(SecretService, SettingsAndRecordsSharingAnIpAcrossRestarts) {
  REQUIRE_SECRET_SERVICE();
  TempDir dir;
  ScopedCwd cwd(dir.path());
  {
    Credentials creds(make_system_secret_store());
    ASSERT_TRUE(creds.store_reachable());
    Settings s(dir / "settings.json", &creds);
    s.set("api_token", "tok-42");
    Registry reg(dir / "servers.json", &creds);
    for (const char* pw : {"pw-first", "pw-second"}) {
      Json r = Json::object();
      r["name"] = std::string("name of ") + (pw + 3);
      r["ip"] = "192.0.2.7";
      r["password"] = pw;
      reg.append(std::make_shared<Server>(r));
    }
    reg.save();
  }
  EXPECT_EQ(slurp(dir / "settings.json").find("tok-42"), std::string::npos);
  EXPECT_EQ(slurp(dir / "servers.json").find("pw-"), std::string::npos);

  Credentials creds(make_system_secret_store());
  Settings s(dir / "settings.json", &creds);
  Registry reg(dir / "servers.json", &creds);
  reg.load();
  creds.settle();  // the secrets arrive from the store's own thread
  EXPECT_EQ(s.get_text("api_token"), "tok-42");
  ASSERT_EQ(reg.list().size(), 2u);
  EXPECT_EQ(reg.list()[0]->text("password"), "pw-first");
  EXPECT_EQ(reg.list()[1]->text("password"), "pw-second");

  // Removing the records deletes their entries.
  reg.remove_ip("192.0.2.7");
  reg.save();
  EXPECT_EQ(creds.read_server({"192.0.2.7", 0, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(creds.read_server({"192.0.2.7", 1, "password"}).status, SecretLookup::Absent);
  s.set("api_token", "");
}

namespace {

// Stands in for a desktop without any Secret Service: every call fails.
class NoService : public SecretStore {
 public:
  SecretRead read(const SecretKey&) override { return {SecretLookup::Failed, {}}; }
  bool write(const SecretKey&, const std::string&, const std::string&) override { return false; }
  bool remove(const SecretKey&) override { return false; }
  std::optional<std::vector<SecretKey>> list(const SecretKey&) override { return std::nullopt; }
  bool available() override { return false; }
};

}  // namespace

TEST(SecretService, UnreachableStoreKeepsSecretsInMemoryOnly) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  CaptureStdout out;
  Credentials creds(std::make_unique<NoService>());
  Settings s(dir / "settings.json", &creds);
  s.set("api_token", "tok-mem");
  Registry reg(dir / "servers.json", &creds);
  Json r = Json::object();
  r["ip"] = "h";
  r["password"] = "pw-mem";
  reg.append(std::make_shared<Server>(r));
  reg.save();
  reg.save();
  creds.settle();
  EXPECT_EQ(s.get_text("api_token"), "tok-mem");
  EXPECT_EQ(slurp(dir / "settings.json").find("tok-mem"), std::string::npos);
  EXPECT_EQ(slurp(dir / "servers.json").find("pw-mem"), std::string::npos);
  const std::string text = out.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("хранилище паролей недоступно"), std::string::npos);
  EXPECT_FALSE(creds.store_reachable());
}

namespace {

// A service that answers but refuses every write, as a locked keyring does.
class RefusingStore : public SecretStore {
 public:
  SecretRead read(const SecretKey&) override { return {SecretLookup::Absent, {}}; }
  bool write(const SecretKey&, const std::string&, const std::string&) override { return false; }
  bool remove(const SecretKey&) override { return true; }
  std::optional<std::vector<SecretKey>> list(const SecretKey&) override {
    return std::vector<SecretKey>{};
  }
  bool available() override { return true; }
};

}  // namespace

TEST(SecretService, RefusedWritesAreOneConsoleLine) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  CaptureStdout out;
  Credentials creds(std::make_unique<RefusingStore>());
  Settings s(dir / "settings.json", &creds);
  s.set("api_token", "tok-1");
  s.set("api_token", "tok-2");
  Registry reg(dir / "servers.json", &creds);
  Json r = Json::object();
  r["ip"] = "h";
  r["password"] = "pw";
  reg.append(std::make_shared<Server>(r));
  reg.save();
  creds.settle();
  EXPECT_EQ(s.get_text("api_token"), "tok-2");
  EXPECT_EQ(slurp(dir / "settings.json").find("tok-"), std::string::npos);
  const std::string text = out.text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  EXPECT_NE(text.find("хранилище паролей не приняло запись"), std::string::npos) << text;
}

// At the end of a run the program gives the secrets saved last a bounded
// time to reach the store: settle_for waits for them, and gives up on a
// store that does not answer. A double holds the store's one write (no real
// Secret Service can be held mid-call on demand).
TEST(Credentials, SettleForWaitsForQueuedWritesAndGivesUpOnAStoreThatHangs) {
  class HeldWrites : public SecretStore {
   public:
    explicit HeldWrites(std::shared_future<void> go) : go_(std::move(go)) {}
    SecretRead read(const SecretKey& k) override { return inner_->read(k); }
    bool write(const SecretKey& k, const std::string& l, const std::string& v) override {
      go_.wait();
      return inner_->write(k, l, v);
    }
    bool remove(const SecretKey& k) override { return inner_->remove(k); }
    std::optional<std::vector<SecretKey>> list(const SecretKey& m) override { return inner_->list(m); }
    bool available() override { return true; }

   private:
    std::shared_future<void> go_;
    std::unique_ptr<SecretStore> inner_ = make_memory_secret_store();
  };
  std::promise<void> release;
  Credentials creds(std::make_unique<HeldWrites>(release.get_future().share()));
  creds.store_servers({{ServerSecretId{"10.0.0.1", 0, "password"}, "typed-before-closing"}});
  EXPECT_FALSE(creds.settle_for(std::chrono::milliseconds(100)));
  release.set_value();
  EXPECT_TRUE(creds.settle_for(std::chrono::seconds(10)));
  EXPECT_EQ(creds.read_server({"10.0.0.1", 0, "password"}).value, "typed-before-closing");
}
