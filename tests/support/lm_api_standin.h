// The local module's HTTP API inside an SSH stand-in's sandbox: a small
// HTTP server (tavrix_lm_api_standin) on the sandbox's private
// 127.0.0.1:5995, started over SSH so that it lives in the sandbox's network
// namespace, where the program's remote curl reaches it. It answers every
// request with the reply set here and records what it received.
//
//   SshStandin ssh;
//   LmApiStandin api(ssh);                 // listening when this returns
//   api.set_reply(R"({"results": []})");
//   ... run the offline check against ssh ...
//   api.requests()[0].body
//
// The server ends with this object (its channel closes), or with the SSH
// stand-in.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ssh_standin.h"

namespace tavrix {
class SshConnection;
class SshExecChannel;
}  // namespace tavrix

namespace tavrix::test {

class LmApiStandin {
 public:
  struct Request {
    std::string method, path, headers, body;
    // The first header of that name (any letter case), or "".
    std::string header(const std::string& name) const;
  };

  explicit LmApiStandin(SshStandin& ssh);
  ~LmApiStandin();
  LmApiStandin(const LmApiStandin&) = delete;
  LmApiStandin& operator=(const LmApiStandin&) = delete;

  // The bytes and status of every later answer.
  void set_reply(const std::string& body, int status = 200);
  // Every later answer comes only after this many seconds.
  void set_reply_delay(double seconds);
  // What reached the server, in order.
  std::vector<Request> requests() const;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<SshConnection> conn_;
  std::unique_ptr<SshExecChannel> channel_;
};

}  // namespace tavrix::test
