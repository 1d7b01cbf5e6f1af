// The credential store: the real Secret Service (GNOME Keyring in the private
// D-Bus session that the test command starts), on Windows the real Credential
// Manager (Wine's, in the test run's own prefix), and the unreachable path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/file.h>
#include <unistd.h>
#endif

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
// The tests of the user's Credential Manager run one at a time (ctest runs
// them in processes of their own, side by side): a registry's save deletes
// every server entry its list does not name, those of another test too; and
// Wine's Credential Manager, kept in its registry, is not safe against
// writers in other processes (its enumeration then fails inside advapi32).
class SharedKeyringLock {
 public:
  SharedKeyringLock() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\tavrix-tests-credential-manager")) {
    if (mutex_) WaitForSingleObject(mutex_, INFINITE);
  }
  ~SharedKeyringLock() {
    if (!mutex_) return;
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  SharedKeyringLock(const SharedKeyringLock&) = delete;
  SharedKeyringLock& operator=(const SharedKeyringLock&) = delete;

 private:
  HANDLE mutex_;
};

// Credential Manager is always there on Windows: its absence is a fault.
#define REQUIRE_SECRET_SERVICE()          \
  SharedKeyringLock shared_keyring_lock; \
  ASSERT_TRUE(make_system_secret_store()->available()) << "Credential Manager is not available"
#else
bool have_secret_service() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return bus && *bus && make_system_secret_store()->available();
}

// The tests of the shared keyring run one at a time (ctest runs them in
// processes of their own, side by side): a registry's save deletes every
// server entry its list does not name, those of another test too.
class SharedKeyringLock {
 public:
  SharedKeyringLock() {
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto path = std::filesystem::temp_directory_path() /
                      ("tavrix-shared-keyring-" + std::to_string(std::hash<std::string>{}(bus ? bus : "")) + ".lock");
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~SharedKeyringLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  SharedKeyringLock(const SharedKeyringLock&) = delete;
  SharedKeyringLock& operator=(const SharedKeyringLock&) = delete;

 private:
  int fd_ = -1;
};

#define REQUIRE_SECRET_SERVICE()                                                          \
  SharedKeyringLock shared_keyring_lock;                                                  \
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
  // The filter names only the kind, yet the entry with its extra name attribute must match.
  // Another entry of this kind under a different name would break the count of one.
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
  EXPECT_EQ(reg.list()[0]->password(), "pw-first");
  EXPECT_EQ(reg.list()[1]->password(), "pw-second");

  // Removing the records deletes their entries.
  reg.remove_ip("192.0.2.7");
  reg.save();
  EXPECT_EQ(creds.read_server({"192.0.2.7", 0, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(creds.read_server({"192.0.2.7", 1, "password"}).status, SecretLookup::Absent);
  s.set("api_token", "");
}

// An empty secret is no entry: none is made for an admin password left
// empty, and an empty one that an earlier version stored goes when found.
// (Only records' entries of IPs of its own: other tests share this keyring.)
TEST(SecretService, EmptySecretsHaveNoEntry) {
  REQUIRE_SECRET_SERVICE();
  auto raw = make_system_secret_store();
  auto key = [](const char* ip, const char* field) {
    return SecretKey{{"kind", "server"}, {"ip", ip}, {"occurrence", "0"}, {"field", field}};
  };
  ASSERT_TRUE(raw->write(key("192.0.2.8", "lm_admin_password"), "Таврикс: old", ""));
  Credentials creds(make_system_secret_store());
  Credentials::ServerReads reads;
  creds.load_servers({{"192.0.2.8", 0, "lm_admin_password"}},
                     [&](const Credentials::ServerReads& r) { reads = r; });
  creds.settle();
  EXPECT_EQ(reads.at({"192.0.2.8", 0, "lm_admin_password"}).status, SecretLookup::Absent);
  EXPECT_EQ(raw->read(key("192.0.2.8", "lm_admin_password")).status, SecretLookup::Absent);

  creds.store_servers({{{"192.0.2.9", 0, "password"}, "pw"}, {{"192.0.2.9", 0, "lm_admin_password"}, ""}});
  creds.settle();
  EXPECT_EQ(raw->read(key("192.0.2.9", "password")).status, SecretLookup::Found);
  EXPECT_EQ(raw->read(key("192.0.2.9", "lm_admin_password")).status, SecretLookup::Absent);
  // A password emptied later takes its entry with it.
  creds.store_servers({{{"192.0.2.9", 0, "password"}, ""}});
  creds.settle();
  EXPECT_EQ(raw->read(key("192.0.2.9", "password")).status, SecretLookup::Absent);
}

// The same for the settings, in a store of this test's own: an empty token
// found is removed, and an empty module credential reads as its default.
TEST(Credentials, EmptySettingEntriesAreRemovedAndReadAsAbsent) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  auto store = make_memory_secret_store();
  SecretStore* raw = store.get();
  const SecretKey token{{"kind", "setting"}, {"name", "api_token"}};
  const SecretKey auth{{"kind", "setting"}, {"name", "lm_api_auth"}};
  ASSERT_TRUE(raw->write(token, "t", ""));
  ASSERT_TRUE(raw->write(auth, "a", ""));
  Credentials creds(std::move(store));
  Settings s(dir / "settings.json", &creds);
  s.wait_secrets();
  creds.settle();
  EXPECT_EQ(s.get_text("api_token"), "");
  EXPECT_EQ(s.get_text("lm_api_auth"), "rovak:tupel");
  EXPECT_EQ(raw->read(token).status, SecretLookup::Absent);
  EXPECT_EQ(raw->read(auth).status, SecretLookup::Absent);
  s.set("api_token", "tok");
  creds.settle();
  EXPECT_EQ(raw->read(token).value, "tok");
  s.set("api_token", "");
  creds.settle();
  EXPECT_EQ(raw->read(token).status, SecretLookup::Absent);
}

namespace {

// Stands in for a desktop without any Secret Service: every call fails.
class NoService : public SecretStore {
 public:
  // Failed means that the store could not answer, unlike Absent, which is an answer that there is
  // no such entry. The empty optional from list differs from an empty vector in the same way.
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
  // Saving again gives the failing store another occasion to be reported, yet the count below
  // still allows one line in all.
  reg.save();
  // Store work runs on its own thread, so the output is read only after settling. Otherwise the
  // message could still be on its way.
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
  // Reads and lists answer that nothing is there, so only the writes fail. This must lead to a
  // different message than an unreachable store.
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
  // A second token and then a server password follow the first, so several refusals are possible
  // for the single line expected.
  s.set("api_token", "tok-2");
  Registry reg(dir / "servers.json", &creds);
  Json r = Json::object();
  r["ip"] = "h";
  r["password"] = "pw";
  reg.append(std::make_shared<Server>(r));
  reg.save();
  creds.settle();
  // The refusal must not cost the user the value: the latest token stays in memory. The search for
  // "tok-" on the next line covers both tokens.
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
      // Blocks the calling thread until the promise is fulfilled. After that the wait returns at
      // once, so later writes pass straight through to the memory store.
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
  // Declared before creds so that it outlives the store waiting on it.
  std::promise<void> release;
  Credentials creds(std::make_unique<HeldWrites>(release.get_future().share()));
  creds.store_servers({{ServerSecretId{"10.0.0.1", 0, "password"}, "typed-before-closing"}});
  // The write is still held, so the time must run out. This is an expectation and not an
  // assertion: leaving the test here would skip set_value and destroy creds while its write still
  // waits.
  EXPECT_FALSE(creds.settle_for(std::chrono::milliseconds(100)));
  release.set_value();
  EXPECT_TRUE(creds.settle_for(std::chrono::seconds(10)));
  EXPECT_EQ(creds.read_server({"10.0.0.1", 0, "password"}).value, "typed-before-closing");
}

namespace {

// A store whose every call throws, as a library that fails in an unexpected
// way would: a double, since no real Secret Service can be made to throw.
class ThrowingStore : public SecretStore {
 public:
  SecretRead read(const SecretKey&) override { throw std::runtime_error("read exploded"); }
  bool write(const SecretKey&, const std::string&, const std::string&) override {
    throw std::runtime_error("write exploded");
  }
  bool remove(const SecretKey&) override { throw std::runtime_error("remove exploded"); }
  std::optional<std::vector<SecretKey>> list(const SecretKey&) override {
    throw std::runtime_error("list exploded");
  }
  bool available() override { return true; }
};

}  // namespace

// Whoever waits for the store gets an answer on every path: a job that throws
// answers with a failure (and a console line) instead of leaving its caller
// waiting for ever, and a wait asked from the store's own thread, which could
// never end, fails at once.
TEST(Credentials, SynchronousCallsFailInsteadOfHangingWhenTheJobThrowsOrWaitsForItself) {
  CaptureStdout out;
  Credentials creds(std::make_unique<ThrowingStore>());
  EXPECT_EQ(creds.read_setting("api_token").status, SecretLookup::Failed);
  EXPECT_FALSE(creds.write_server({"192.0.2.9", 0, "password"}, "pw"));
  EXPECT_FALSE(creds.remove_server({"192.0.2.9", 0, "password"}));
  EXPECT_FALSE(creds.prune_servers({}));

  std::promise<std::pair<SecretLookup, bool>> inner;
  creds.then([&] {
    inner.set_value({creds.read_server({"192.0.2.9", 0, "password"}).status, creds.store_reachable()});
  });
  auto f = inner.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "waited for itself";
  EXPECT_EQ(f.get(), std::make_pair(SecretLookup::Failed, false));
  creds.settle();
  EXPECT_NE(out.text().find("read exploded"), std::string::npos) << out.text();
}
