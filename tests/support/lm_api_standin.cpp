#include "lm_api_standin.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/ssh_client.h"
#include "test_util.h"
#include "wine_host.h"

namespace tavrix::test {

namespace {

// Inside single quotes a shell takes every character as it is except the quote, so each one closes
// the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string LmApiStandin::Request::header(const std::string& name) const {
  size_t at = 0;
  while (at < headers.size()) {
    size_t end = headers.find('\n', at);
    if (end == std::string::npos) end = headers.size();
    const std::string line = headers.substr(at, end - at);
    const size_t colon = line.find(": ");
    if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name))
      return line.substr(colon + 2);
    at = end + 1;
  }
  return {};
}

LmApiStandin::LmApiStandin(SshStandin& ssh) : dir_(ssh.sandbox_root() / "lm_api") {
  std::filesystem::create_directories(dir_);
  // A reply is in place before the server starts, so even the first request finds a body and a
  // status.
  set_reply("{}");
  // The sandbox has a /tmp of its own, so a build tree under /tmp is out of
  // its sight: run a copy that lies in the sandbox's folder.
  const std::filesystem::path exe = dir_ / "tavrix_lm_api_standin";
#ifdef _WIN32
  // The server is this machine's Linux program, copied on the host (Wine
  // would drop its execute bits); the commands below name Unix paths.
  const std::string exe_path = host::unix_path(exe), dir_path = host::unix_path(dir_);
  if (host::run("cp " + host::sh_quote(TAVRIX_LM_API_STANDIN_EXE) + " " + host::sh_quote(exe_path) + " && chmod 700 " +
                host::sh_quote(exe_path)) != 0)
    throw std::runtime_error("cannot copy the module API stand-in into the sandbox");
#else
  std::filesystem::copy_file(TAVRIX_LM_API_STANDIN_EXE, exe,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  const std::string exe_path = exe.string(), dir_path = dir_.string();
#endif
  conn_ = SshConnection::connect(ssh.host(), ssh.port(), ssh.user(), ssh.password(), 10,
                                 [](const SshHostKey&) {});
  // exec: the server is the channel's own process, killed with its group
  // when the channel closes.
  channel_ = std::make_unique<SshExecChannel>(
      conn_->exec("exec " + quoted(exe_path) + " " + quoted(dir_path), 10));
  // The server writes its ready file only after it has bound the port, so a test may send requests
  // as soon as this loop ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!std::filesystem::exists(dir_ / "ready")) {
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("the module API stand-in did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

LmApiStandin::~LmApiStandin() {
  if (channel_) {
    // The server takes the end of its input as the order to stop. An exception from a broken
    // connection is swallowed, as none may leave a destructor.
    try {
      channel_->close_stdin();
    } catch (...) {
    }
    channel_->close();
  }
  channel_.reset();
  if (conn_) conn_->close();
}

void LmApiStandin::set_reply_delay(double seconds) {
  spit(dir_ / "reply.delay.part", std::to_string(seconds));
  // The rename swaps in a finished file, so a request answered meanwhile never reads a
  // half-written one.
  std::filesystem::rename(dir_ / "reply.delay.part", dir_ / "reply.delay");
}

void LmApiStandin::set_reply(const std::string& body, int status) {
  spit(dir_ / "reply.status.part", std::to_string(status));
  std::filesystem::rename(dir_ / "reply.status.part", dir_ / "reply.status");
  spit(dir_ / "reply.body.part", body);
  std::filesystem::rename(dir_ / "reply.body.part", dir_ / "reply.body");
}

std::vector<LmApiStandin::Request> LmApiStandin::requests() const {
  std::vector<Request> out;
  for (int n = 1;; ++n) {
    const std::filesystem::path base = dir_ / "requests" / std::to_string(n);
    // The server writes the body last of the four files, so a body file means that the other three
    // are complete. Numbers start at 1, and the first one without a body ends the list.
    if (!std::filesystem::exists(base.string() + ".body")) break;
    out.push_back({slurp(base.string() + ".method"), slurp(base.string() + ".path"),
                   slurp(base.string() + ".headers"), slurp(base.string() + ".body")});
  }
  return out;
}

}  // namespace tavrix::test
