#include "package_lifecycle/stored_run_log.h"

#include <ctime>
#include <mutex>

#include "core/run_logs.h"
#include "package_lifecycle/terminal_text.h"
#include "platform/text.h"
#include "remote/ssh_ops.h"

namespace tavrix {

class StoredRunLog::FileLines {
 public:
  explicit FileLines(std::shared_ptr<RunLog> log) : log_(std::move(log)) {}
  void entry(const std::string& text) {
    std::lock_guard lock(mu_);
    for (const auto& l : lines_.feed(to_q(strip_terminal_controls(text)), std::time(nullptr)))
      write(l);
  }
  // The question it answers goes first.
  void answer(const Answer& a) {
    std::lock_guard lock(mu_);
    if (auto l = lines_.finish()) write(*l);
    log_->answer(a.text, a.secret);
  }
  void finish() {
    std::lock_guard lock(mu_);
    if (auto l = lines_.finish()) write(*l);
  }

 private:
  void write(const LogLines::Line& l) { log_->line(to_std(l.text), static_cast<std::time_t>(l.at)); }
  std::mutex mu_;
  std::shared_ptr<RunLog> log_;
  LogLines lines_{kInstallerTerminalColumns};
};

StoredRunLog::StoredRunLog(const std::filesystem::path& data_dir, const ServerPtr& server, AnswerQueue& answers)
    : answers_(answers) {
  if (data_dir.empty()) return;
  const ConnParams p = conn_params(*server);
  auto stored = RunLogs(data_dir).open(p.ip, "install", {p.password, server->lm_admin_password()});
  file_ = std::make_shared<FileLines>(std::move(stored));
  answers_.set_observer([file = file_](const Answer& a) { file->answer(a); });
}

StoredRunLog::~StoredRunLog() {
  if (!file_) return;
  answers_.set_observer(nullptr);
  file_->finish();
}

LogSink StoredRunLog::tee(LogSink window) const {
  if (!file_) return window;
  return [file = file_, window = std::move(window)](std::string text) {
    file->entry(text);
    window(std::move(text));
  };
}

}  // namespace tavrix
