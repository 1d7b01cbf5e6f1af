// The server registry: file layout, migration, secrets, fallbacks, saves.
#include <gtest/gtest.h>

#include <csignal>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "core/registry.h"
#include "platform/files.h"
#include "locked_store.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::ScopedCwd;
using tavrix::test::slurp;
using tavrix::test::spit;
using tavrix::test::TempDir;
namespace fs = std::filesystem;

namespace {

ServerPtr new_record(const std::string& name, const std::string& ip, int port,
                     const std::string& login, const std::string& password) {
  Json r = Json::object();
  r["name"] = name;
  r["ip"] = ip;
  r["port"] = port;
  r["login"] = login;
  r["password"] = password;
  r["comment"] = "";
  r["last_check"] = nullptr;
  r["lm_admin"] = "";
  r["lm_admin_password"] = "";
  return std::make_shared<Server>(r);
}

struct Env {
  TempDir dir;
  fs::path file = dir / "data" / "servers.json";
  Credentials creds{make_memory_secret_store()};
  ScopedCwd cwd{dir.path()};
};

}  // namespace

TEST(Registry, NoFileUntilTheFirstServerThenTheExactLayout) {
  Env env;
  Registry reg(env.file, &env.creds);
  reg.load();
  EXPECT_FALSE(fs::exists(env.file));
  reg.append(new_record("Склад №1", "10.0.0.5", 2222, "admin", "s3cret"));
  reg.save();
  EXPECT_EQ(slurp(env.file),
            "[\n"
            "  {\n"
            "    \"name\": \"Склад №1\",\n"
            "    \"ip\": \"10.0.0.5\",\n"
            "    \"port\": 2222,\n"
            "    \"login\": \"admin\",\n"
            "    \"comment\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"\"\n"
            "  }\n"
            "]");
  Registry again(env.file, &env.creds);
  again.load();
  env.creds.settle();  // the secrets arrive from the store's thread
  ASSERT_EQ(again.list().size(), 1u);
  EXPECT_EQ(again.list()[0]->text("password"), "s3cret");
}

TEST(Registry, LoadMigratesSkipsAndMovesSecretsToTheStore) {
  Env env;
  fs::create_directories(env.file.parent_path());
  spit(env.file,
       "[{\"ip\": \"a\", \"password\": \"pw-a\", \"x\": [1]}, 7, {\"name\": \"no ip\"},"
       " {\"ip\": \"b\", \"port\": \"2200\", \"comment\": null, \"lm_admin_password\": \"adm\"}]");
  Registry reg(env.file, &env.creds);
  reg.load();
  const auto list = reg.list();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->text("name"), "a");
  EXPECT_EQ(list[0]->port(), 22);
  EXPECT_EQ(list[1]->port(), 2200);
  EXPECT_TRUE(list[1]->get("comment").is_null());
  EXPECT_EQ(slurp(env.file),
            "[\n"
            "  {\n"
            "    \"ip\": \"a\",\n"
            "    \"x\": [\n"
            "      1\n"
            "    ],\n"
            "    \"name\": \"a\",\n"
            "    \"port\": 22,\n"
            "    \"comment\": \"\",\n"
            "    \"login\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"\"\n"
            "  },\n"
            "  {\n"
            "    \"ip\": \"b\",\n"
            "    \"port\": \"2200\",\n"
            "    \"comment\": null,\n"
            "    \"name\": \"b\",\n"
            "    \"login\": \"\",\n"
            "    \"last_check\": null,\n"
            "    \"lm_admin\": \"\"\n"
            "  }\n"
            "]");
  Registry again(env.file, &env.creds);
  again.load();
  env.creds.settle();  // the secrets arrive from the store's thread
  EXPECT_EQ(again.list()[0]->text("password"), "pw-a");
  EXPECT_EQ(again.list()[1]->text("lm_admin_password"), "adm");
}

TEST(Registry, MigrationAddsMissingKeysInOrderAndLeavesPresentOnes) {
  Json recs = Json::parse(R"([{"ip": "h", "login": null}])");
  migrate_db(recs);
  std::vector<std::string> keys;
  for (auto it = recs[0].begin(); it != recs[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"ip", "login", "name", "port", "comment", "password",
                                            "last_check", "lm_admin", "lm_admin_password"}));
  EXPECT_TRUE(recs[0]["login"].is_null());
}

TEST(Registry, RecordsSharingAnIpKeepSeparateSecrets) {
  Env env;
  {
    Registry reg(env.file, &env.creds);
    reg.load();
    reg.append(new_record("one", "10.1.1.1", 22, "u", "first"));
    reg.append(new_record("two", "10.1.1.1", 22, "u", "second"));
    reg.save();
  }
  Registry reg(env.file, &env.creds);
  reg.load();
  env.creds.settle();
  ASSERT_EQ(reg.list().size(), 2u);
  EXPECT_EQ(reg.list()[0]->text("password"), "first");
  EXPECT_EQ(reg.list()[1]->text("password"), "second");
  EXPECT_EQ(reg.find_by_ip("10.1.1.1")->text("name"), "one");
  EXPECT_EQ(reg.remove_ip("10.1.1.1"), 2u);
  reg.save();
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 0, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(env.creds.read_server({"10.1.1.1", 1, "password"}).status, SecretLookup::Absent);
  EXPECT_EQ(slurp(env.file), "[]");
}

TEST(Registry, WorkingDirectoryFileIsLoadedAndLeftAlone) {
  Env env;
  const std::string bytes = "[{\"ip\": \"w\", \"login\": \"l\"}]";
  spit(env.dir / "servers.json", bytes);
  Registry reg(env.file, &env.creds);
  reg.load();
  ASSERT_EQ(reg.list().size(), 1u);
  EXPECT_TRUE(fs::exists(env.file));
  EXPECT_EQ(slurp(env.dir / "servers.json"), bytes);
}

TEST(Registry, UnusableFileIsKeptUntilTheFirstChangeThenCopiedAside) {
  for (const std::string& bytes : {std::string("[{\"ip\": \"a\""), std::string("{\"ip\": \"a\"}"),
                                   std::string("[\"\xC3\"]"),
                                   "[{\"ip\": \"a\", \"x\": " + std::string(100000, '[') +
                                       std::string(100000, ']') + "}]"}) {
    Env env;
    fs::create_directories(env.file.parent_path());
    spit(env.file, bytes);
    Registry reg(env.file, &env.creds);
    reg.load();
    EXPECT_TRUE(reg.list().empty());
    EXPECT_EQ(slurp(env.file), bytes);
    CaptureStdout out;
    reg.append(new_record("n", "1.2.3.4", 22, "u", "p"));
    reg.save();
    fs::path copy;
    for (const auto& e : fs::directory_iterator(env.file.parent_path()))
      if (e.path().filename().string().rfind("servers.json.broken-", 0) == 0) copy = e.path();
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(slurp(copy), bytes);
    EXPECT_NE(out.text().find(copy.string()), std::string::npos);
  }
}

// Entries of records that are gone go at the next save, the first one
// included; but while the file could not be read, the store may hold the
// secrets of the records in its backup copy, and only the entries of records
// that left the registry during the run are deleted.
TEST(Registry, SaveDeletesTheEntriesOfGoneRecordsButNotThoseOfAnUnreadableFile) {
  for (const bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "readable file" : "unreadable file");
    Env env;
    fs::create_directories(env.file.parent_path());
    spit(env.file, readable ? "[]" : "[{\"ip\": \"9.9.9.9\"");
    ASSERT_TRUE(env.creds.write_server({"9.9.9.9", 0, "password"}, "old-pw"));
    Registry reg(env.file, &env.creds);
    reg.load();  // a readable file is saved at once: its empty registry keeps no entry
    EXPECT_EQ(env.creds.read_server({"9.9.9.9", 0, "password"}).status,
              readable ? SecretLookup::Absent : SecretLookup::Found);
    reg.append(new_record("n", "1.2.3.4", 22, "u", "p"));
    reg.save();
    EXPECT_EQ(env.creds.read_server({"9.9.9.9", 0, "password"}).status,
              readable ? SecretLookup::Absent : SecretLookup::Found);
    EXPECT_EQ(env.creds.read_server({"1.2.3.4", 0, "password"}).value, "p");
    reg.remove_ip("1.2.3.4");
    reg.save();
    EXPECT_EQ(env.creds.read_server({"1.2.3.4", 0, "password"}).status, SecretLookup::Absent);
  }
}

// A secret that could not be read is written only once it is given a value:
// the editor saving it blank (it was shown blank) leaves the store's entry.
TEST(Registry, UnreadableSecretsAreWrittenOnlyWhenGivenAValue) {
  TempDir dir;
  ScopedCwd cwd(dir.path());
  const fs::path file = dir / "servers.json";
  spit(file, "[{\"ip\": \"10.0.0.1\", \"login\": \"u\"}]");
  tavrix::test::SecretWrites writes;
  Credentials creds(std::make_unique<tavrix::test::LockedStore>(&writes));
  Registry reg(file, &creds);
  reg.load();
  creds.settle();
  ASSERT_EQ(reg.list().size(), 1u);
  EXPECT_TRUE(writes.empty());
  Json edit = Json::object();
  edit["name"] = "renamed";
  edit["password"] = "typed";
  edit["lm_admin_password"] = "";
  reg.list()[0]->set_fields(edit);
  reg.save();
  creds.settle();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].first.at("field"), "password");
  EXPECT_EQ(writes[0].second, "typed");
}

TEST(Registry, FailedSaveIsAConsoleLine) {
  Env env;
  spit(env.dir / "blocker", "");
  const fs::path file = env.dir / "blocker" / "servers.json";
  Registry reg(file, &env.creds);
  reg.append(new_record("n", "h", 22, "u", "p"));
  CaptureStdout out;
  reg.save();
  EXPECT_EQ(out.text().rfind("Внимание: не удалось сохранить список серверов (" + file.string() + "): ", 0),
            0u);
  EXPECT_EQ(reg.list().size(), 1u);
}

// A writer killed at any moment leaves either the old or the new file, whole.
// The writer is a fork()ed child (windows/not_under_wine.txt).
#ifndef _WIN32
TEST(Registry, SaveKilledMidwayLeavesAWholeFile) {
  TempDir dir;
  const fs::path file = dir / "servers.json";
  const std::string old_bytes = "[\"old\"]";
  spit(file, old_bytes);
  std::string big = "[\"" + std::string(4 << 20, 'x') + "\"]";
  for (int round = 0; round < 8; ++round) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (;;) write_file_atomic(file, big);
    }
    ::usleep(3000 + round * 2500);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    const std::string now = slurp(file);
    EXPECT_TRUE(now == old_bytes || now == big) << "round " << round << ": " << now.size() << " bytes";
  }
}
#endif

// A port the file holds that no connection could use falls back to 22 with
// one console line per bad value; nothing wraps (70000 is not 4464) and no
// float is cast out of range.
TEST(Registry, StoredPortOutsideTheRangeIsTheDefaultPort) {
  const struct {
    const char* json;
    int port;
  } cases[] = {
      {"2222", 2222},         {"\"2200\"", 2200},   {"1", 1},           {"65535", 65535},
      {"22.0", 22},           {"70000", 22},        {"4294967318", 22}, {"1e10", 22},
      {"-1e300", 22},         {"0", 22},            {"-22", 22},        {"65536", 22},
      {"22.5", 22},           {"\"70000\"", 22},    {"\"22x\"", 22},    {"null", 22},
      {"true", 22},           {"[22]", 22},         {"18446744073709551615", 22},
  };
  for (const auto& c : cases) {
    Json r = Json::object();
    r["ip"] = "10.0.0.1";
    r["port"] = Json::parse(c.json);
    Server s(r);
    CaptureStdout out;
    EXPECT_EQ(s.port(), c.port) << c.json;
    EXPECT_EQ(s.port(), c.port) << c.json;
    const std::string text = out.text();
    if (c.port == 22 && std::string(c.json) != "22.0") {
      EXPECT_EQ(text.rfind("Внимание: порт ", 0), 0u) << c.json << ": " << text;
      EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << c.json << ": " << text;
    } else {
      EXPECT_EQ(text, "") << c.json;
    }
  }
}
