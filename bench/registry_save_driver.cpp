// Helper of bench/registry-save.
//   run N   writes a servers.json of N records (secrets in the file, as an
//           old list has them), loads it with an in-memory credential store
//           (the load moves the secrets to the store and saves) and saves
//           once more after one change; prints the milliseconds of the load
//           with its save and of the second save.
//   batch N together|each
//           the same list after its load, then a batch of N probe updates
//           (a last_check stamp each) from 32 threads at once: written
//           together as a batch writes them, or with a whole save after
//           each update (the way before); prints the milliseconds from the
//           batch's start to its last write and how many writes it made.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/credentials.h"
#include "core/registry.h"
#include "platform/secret_store.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  const std::string how = argc > 3 ? argv[3] : "";
  if (!((mode == "run" && argc == 3) || (mode == "batch" && argc == 4 && (how == "together" || how == "each")))) {
    std::fprintf(stderr, "usage: %s run N | batch N together|each\n", argv[0]);
    return 2;
  }
  const int n = std::stoi(argv[2]);
  const fs::path dir = fs::temp_directory_path() / ("tavrix-bench-registry-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "servers.json";
  {
    std::ofstream out(file);
    out << "[";
    for (int i = 0; i < n; ++i) {
      // Every tenth address twice: records sharing an IP keep their own secrets.
      const int host = i - (i % 10 == 9 ? 1 : 0);
      out << (i ? "," : "") << "{\"name\": \"srv" << i << "\", \"ip\": \"10." << (host >> 16) << "."
          << ((host >> 8) & 255) << "." << (host & 255) << "\", \"port\": 22, \"login\": \"admin\","
          << " \"password\": \"pw" << i << "\", \"comment\": \"\", \"last_check\": null,"
          << " \"lm_admin\": \"\", \"lm_admin_password\": \"adm" << i << "\"}";
    }
    out << "]";
  }
  tavrix::Credentials creds(tavrix::make_memory_secret_store());
  tavrix::Registry reg(file, &creds);
  if (mode == "batch") {
    reg.load();
    creds.settle();
    const auto servers = reg.list();
    const size_t before = reg.writes();
    std::atomic<int> next{0};
    const auto t0 = Clock::now();
    {
      tavrix::Registry::BatchSaves saves(reg);
      std::vector<std::thread> probes;
      for (int t = 0; t < 32; ++t)
        probes.emplace_back([&] {
          for (int i; (i = next++) < n;) {
            servers[i]->set_last_check("2024-05-01 09:03:" + std::to_string(10 + i % 50));
            if (how == "each") reg.save();
            else reg.save_update();
          }
        });
      for (auto& p : probes) p.join();
    }
    const auto t1 = Clock::now();
    std::printf("%d %.3f %zu\n", n, std::chrono::duration<double, std::milli>(t1 - t0).count(),
                reg.writes() - before);
    fs::remove_all(dir);
    return 0;
  }
  const auto t0 = Clock::now();
  reg.load();
  const auto t1 = Clock::now();
  reg.list().front()->set_comment("changed");
  reg.save();
  const auto t2 = Clock::now();
  std::printf("%d %.3f %.3f\n", n, std::chrono::duration<double, std::milli>(t1 - t0).count(),
              std::chrono::duration<double, std::milli>(t2 - t1).count());
  fs::remove_all(dir);
  return reg.list().size() == static_cast<size_t>(n) ? 0 : 1;
}
