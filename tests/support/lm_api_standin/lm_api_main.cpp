// The local module's HTTP API stand-in: answers every request on
// 127.0.0.1:<port> with the bytes of <dir>/reply.body (status from
// <dir>/reply.status, 200 when absent), and records each request as
// <dir>/requests/<n>.{method,path,headers,body}. Writes <dir>/ready once it
// listens. Ends when its standard input reaches its end, so it never
// outlives the channel that started it.
//
//   tavrix_lm_api_standin <dir> [port]
#include <httplib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  const fs::path tmp = p.string() + ".part";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  fs::rename(tmp, p);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path dir = argv[1];
  const int port = argc > 2 ? std::atoi(argv[2]) : 5995;
  fs::create_directories(dir / "requests");
  std::atomic<int> count{0};

  httplib::Server server;
  server.set_tcp_nodelay(true);
  auto handle = [&](const httplib::Request& req, httplib::Response& res) {
    const std::string n = std::to_string(++count);
    std::string headers;
    for (const auto& [k, v] : req.headers) headers += k + ": " + v + "\n";
    const fs::path base = dir / "requests" / n;
    spit(base.string() + ".method", req.method);
    spit(base.string() + ".path", req.path);
    spit(base.string() + ".headers", headers);
    spit(base.string() + ".body", req.body);
    // <dir>/reply.delay: seconds to hold the answer, as a module that hangs.
    if (fs::exists(dir / "reply.delay"))
      std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(slurp(dir / "reply.delay").c_str())));
    int status = 200;
    if (fs::exists(dir / "reply.status")) status = std::atoi(slurp(dir / "reply.status").c_str());
    res.status = status;
    res.set_content(slurp(dir / "reply.body"), "application/json");
  };
  server.Post(".*", handle);
  server.Get(".*", handle);

  if (!server.bind_to_port("127.0.0.1", port)) return 1;
  spit(dir / "ready", "ready\n");
  std::thread watch([&] {
    char buf[256];
    while (read(0, buf, sizeof buf) > 0) {
    }
    server.stop();
  });
  server.listen_after_bind();
  server.stop();
  watch.detach();
  return 0;
}
