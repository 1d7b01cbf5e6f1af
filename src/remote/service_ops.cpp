#include "remote/service_ops.h"

#include <thread>

#include "platform/text.h"
#include "remote/health.h"
#include "remote/module.h"
#include "remote/ssh_ops.h"

namespace tavrix {

std::string service_state_text(const ServiceHealth& h) {
  using State = ServiceHealth::State;
  switch (h.state) {
    case State::Running: return "работает";
    case State::Stopped: return "остановлена";
    case State::Failed: return h.exit_status ? "сбой (код " + std::to_string(*h.exit_status) + ")" : "сбой";
    case State::Restarting: return "перезапускается";
    case State::NoUnit:
    case State::NoSystemd: return "нет службы";
    case State::Unknown: break;
  }
  return "неизвестно";
}

bool service_down(const ServiceHealth& h, bool module_installed) {
  using State = ServiceHealth::State;
  return h.state == State::Stopped || h.state == State::Failed || h.state == State::Restarting ||
         (h.state == State::NoUnit && module_installed);
}

std::string journal_script() {
  // tail keeps the newest bytes when the lines are long; the status is
  // journalctl's own.
  return std::string(kJournalCommand) + " 2>&1 | tail -c " + std::to_string(kJournalMaxBytes + 1) +
         "; exit \"${PIPESTATUS[0]}\"\n";
}

JournalRead read_module_journal(SshConnection& c, const ConnParams& p, int timeout_s) {
  const BashResult r = run_remote_bash(c, p.login, p.password, journal_script(), timeout_s);
  JournalRead read;
  if (r.sudo_refused) {
    read.failure = r.err;
    return read;
  }
  read.text = r.out;
  if (read.text.size() > kJournalMaxBytes) {
    // Cut at a line's start, so that no half line opens the text.
    read.text.erase(0, read.text.size() - kJournalMaxBytes);
    if (const size_t nl = read.text.find('\n'); nl != std::string::npos) read.text.erase(0, nl + 1);
    read.cut = true;
  }
  if (r.status != 0) {
    read.failure = command_failure_text(trim(r.err).empty() ? r.out : r.err, r.status);
  }
  return read;
}

namespace {

std::string is_active(SshConnection& c, int timeout_s) {
  const CommandOutput o = run_remote_command(c, kIsActiveCommand, timeout_s);
  std::string word = trim(o.out);
  if (const size_t nl = word.find('\n'); nl != std::string::npos) word.resize(nl);
  return word;
}

}  // namespace

RestartResult restart_module_service(SshConnection& c, const ConnParams& p, int timeout_s,
                                     std::chrono::milliseconds settle, std::chrono::milliseconds limit) {
  RestartResult r;
  const BashResult b = run_remote_bash(c, p.login, p.password, std::string(lm::kRestartCommand) + "\n", timeout_s);
  if (b.sudo_refused) {
    r.failure = b.err;
    return r;
  }
  r.restarted = b.status == 0;
  if (!r.restarted) r.failure = command_failure_text(b.err, b.status);
  const auto end = std::chrono::steady_clock::now() + limit;
  std::this_thread::sleep_for(settle);
  for (;;) {
    r.active = is_active(c, timeout_s);
    if (r.active != "activating" && r.active != "deactivating" && r.active != "reloading") break;
    if (std::chrono::steady_clock::now() + std::chrono::seconds(1) > end) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return r;
}

void apply_active_state(ProbeStatus& entry, const std::string& active) {
  using State = ServiceHealth::State;
  State state = State::Unknown;
  if (active == "active" || active == "reloading") state = State::Running;
  else if (active == "failed") state = State::Failed;
  else if (active == "inactive") state = State::Stopped;
  else if (active == "activating" || active == "deactivating") state = State::Restarting;
  ServiceHealth h = entry.health.value_or(ServiceHealth{});
  // What is known of the new state is is-active's word alone.
  const ServiceHealth old = h;
  h = ServiceHealth{};
  h.state = state;
  h.active_state = active;
  h.var_disk = old.var_disk;
  h.root_disk = old.root_disk;
  h.clock_offset_s = old.clock_offset_s;
  h.uptime_s = old.uptime_s;
  if (state == State::Unknown) h.failures.push_back("Состояние службы: " + (active.empty() ? std::string("не прочитано") : active));
  entry.health = std::move(h);
}

std::string restart_summary_line(const std::string& name, const std::string& ip, const RestartResult& r) {
  std::string line = name + " (" + ip + "): ";
  if (!r.restarted && !r.failure.empty() && r.active.empty()) return line + "не перезапущена — " + r.failure;
  if (r.running()) return line + (r.restarted ? "перезапущена, работает" : "работает");
  std::string state = r.active.empty() ? "состояние не прочитано" : "не работает (" + r.active + ")";
  if (!r.restarted) return line + "не перезапущена — " + r.failure + "; " + state;
  return line + "перезапущена, но " + state;
}

}  // namespace tavrix
