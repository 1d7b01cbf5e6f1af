// What the RemoteOps tests share: the recording window (window_fakes.h), a
// stand-in server with its record in a registry.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/registry.h"
#include "core/status_cache.h"
#include "probe_status_util.h"
#include "gui/gui_host.h"
#include "remote/remote_ops.h"
#include "pump.h"
#include "ssh_standin.h"
#include "test_util.h"
#include "window_fakes.h"

namespace tavrix::test {

// The IP's status without the server's health (its own tests look at
// that), or an empty one when there is none.
inline ProbeStatus entry_without_health(const StatusCache& cache, const std::string& ip) {
  ProbeStatus e = cache.get(ip).value_or(ProbeStatus{});
  e.health.reset();
  return e;
}

// The IP's status, or an empty one when there is none.
inline ProbeStatus entry_of(const StatusCache& cache, const std::string& ip) {
  return cache.get(ip).value_or(ProbeStatus{});
}

inline Json record_for(const SshStandin& s, const std::string& name = "srv") {
  return Json{{"name", name}, {"ip", s.host()}, {"port", s.port()}, {"login", s.user()},
              {"password", s.password()}, {"comment", ""}, {"last_check", ""}};
}

// Nothing listens on 127.0.0.2 (the stand-in binds 127.0.0.1 only), so a
// connection is refused at once.
inline constexpr const char* kDownIp = "127.0.0.2";
inline Json unreachable_record(const std::string& name = "down") {
  return Json{{"name", name}, {"ip", kDownIp}, {"port", unused_loopback_port()},
              {"login", "admin"}, {"password", "secret"}, {"comment", ""}, {"last_check", ""}};
}

// A stand-in, an empty registry in a scratch data directory and RemoteOps.
class RemoteOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = SshStandin::unavailable_reason(); !why.empty()) TAVRIX_SKIP_FOR_WANT_OF_SANDBOX(why);
    server = std::make_unique<SshStandin>();
    registry = std::make_unique<Registry>(data / "servers.json", nullptr);
    config.internet_test_host = "127.0.0.1";
    ops = std::make_unique<RemoteOps>(ui, *registry, cache, data.path(), config,
                                      [this] { ++release_refreshes; });
  }

  ServerPtr add(Json fields) {
    auto s = std::make_shared<Server>(std::move(fields));
    registry->append(s);
    return s;
  }
  ServerPtr add_standin(const std::string& name = "srv") { return add(record_for(*server, name)); }

  TempDir data;
  RecordingUi ui;
  StatusCache cache;
  Config config;
  std::atomic<int> release_refreshes{0};
  std::unique_ptr<SshStandin> server;
  std::unique_ptr<Registry> registry;
  std::unique_ptr<RemoteOps> ops;
};

}  // namespace tavrix::test
