// What the program did to each server, kept under the data directory:
// logs/<server>/<time>-<what>.log, UTF-8 text, at most 50 files a server
// (the oldest go first). Secrets never reach a file: the server's passwords
// are masked wherever they appear, and so is an answer typed after a
// question that asks for a password.
#pragma once

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrix {

inline constexpr size_t kRunLogsPerServer = 50;
inline constexpr const char* kRunLogMask = "******";

// One log file, written line by line as its operation goes (a long
// installation leaves what it got to even when the program ends meanwhile).
// Callable from any thread; the lines keep the order of the calls.
class RunLog {
 public:
  RunLog(std::filesystem::path path, std::vector<std::string> secrets);

  // One entry, each of its lines after the time of day (now, or `at`);
  // every secret in it is masked.
  void line(const std::string& text);
  void line(const std::string& text, std::time_t at);
  // An answer the user typed for the installer. A secret one (typed for a
  // password question, or after output that asked for a password) is masked
  // wherever it shows up later, such as an echo; it is written as "******"
  // unless `secret` says the session logs it so itself.
  void answer(const std::string& text, bool secret);

  const std::filesystem::path& path() const { return path_; }

 private:
  std::string masked(std::string text) const;  // under mu_
  void write_locked(const std::string& entry, std::time_t at);

  std::mutex mu_;
  std::filesystem::path path_;
  std::vector<std::string> secrets_;
  bool asked_for_password_ = false;
  bool failed_ = false;  // a failed write is reported once, then lines are dropped
};

class RunLogs {
 public:
  // `data_dir` is the data directory; the logs lie in its folder "logs".
  explicit RunLogs(std::filesystem::path data_dir);

  // The folder name of a server: its IP text with every byte other than an
  // ASCII letter, digit, "-", "_" or "." written as %XX ("." and ".." in
  // full), so that no IP text can reach outside the logs folder and two IPs
  // never share a folder.
  static std::string folder_name(const std::string& ip);

  // A new log of the server; `what` names the operation in the file name
  // ("install", "inn", "probe"). The oldest files beyond the limit are
  // removed. Never fails: when the file cannot be made, the log writes
  // nothing (one console line says why).
  std::shared_ptr<RunLog> open(const std::string& ip, const std::string& what,
                               std::vector<std::string> secrets);
  // A whole short log at once.
  void write(const std::string& ip, const std::string& what, const std::vector<std::string>& lines,
             std::vector<std::string> secrets);

  struct Entry {
    std::string name;  // the file name, which begins with its time
    std::filesystem::path path;
  };
  // The server's logs, newest first.
  std::vector<Entry> list(const std::string& ip) const;
  // The text of one of them (only files inside the logs folder).
  std::optional<std::string> read(const std::filesystem::path& path) const;

  std::filesystem::path root() const { return root_; }

 private:
  std::filesystem::path root_;
};

}  // namespace tavrix
