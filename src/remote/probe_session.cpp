#include "remote/probe_session.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "platform/text.h"
#include "remote/module.h"
#include "remote/shell_quote.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

using std::chrono::seconds;

// Health reads answer in a few lines.
constexpr std::size_t kHealthReadMaxBytes = 64 * 1024;

int number(ProbePart p) { return static_cast<int>(p); }

// After each read: a line break (the read's output may not end with one),
// the token, the read's number and its exit status.
std::string mark_after(ProbePart p) {
  return "printf '\\n%s " + std::to_string(number(p)) + " %s\\n' \"$tavrix_mark\" \"$?\"";
}

size_t count_of(const std::string& text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

const char* health_step(ProbePart p) {
  switch (p) {
    case ProbePart::Service: return "Состояние службы";
    case ProbePart::Disk: return "Свободное место";
    case ProbePart::Clock: return "Часы сервера";
    case ProbePart::Uptime: return "Время работы сервера";
    default: return "";
  }
}

std::string what_of(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
    return "Неизвестная ошибка";
  }
}

// A plain command's output had to be UTF-8 text; it still has to.
void require_text(const std::string& out) {
  if (!is_valid_utf8(out)) throw SshError("Ответ сервера на команду не является текстом в кодировке UTF-8");
}

}  // namespace

ProbePartBounds probe_part_bounds(ProbePart part) {
  switch (part) {
    // What a plain command and a script through sudo were allowed alone.
    case ProbePart::Package:
    case ProbePart::Internet: return {kSshMaxCommandOutput, seconds(kRemoteCommandDeadlineS)};
    case ProbePart::Config: return {kSshMaxCommandOutput, seconds(kSshCommandDeadlineS)};
    default: return {kHealthReadMaxBytes, seconds(kRemoteCommandDeadlineS)};
  }
}

std::string fresh_probe_token() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::random_device rd;
  std::string t = "tavrix-probe-";
  for (int i = 0; i < 4; ++i) {
    unsigned v = rd();
    for (int j = 0; j < 8; ++j) {
      t += kHex[v & 0xF];
      v >>= 4;
    }
  }
  return t;
}

ProbeScript probe_script(const std::string& token, const std::string& login, const std::string& password,
                         bool read_config, const std::string& internet_host) {
  // A POSIX shell script on one line, run by sh whatever the login's own
  // shell is (fish or csh would not read it). Only the configuration read
  // takes the channel's input (sudo -S reads the password there); every
  // other read gets /dev/null, so a password that sudo did not ask for is
  // read by nothing at all.
  ProbeScript s;
  std::string c;
  c += "tavrix_mark=" + shell_quote(token) + "\n";
  // Whatever the login's start-up files print comes before this.
  c += "printf '%s 0 0\\n' \"$tavrix_mark\"\n";
  c += std::string("{ ") + lm::kPackageStatusCommand + "; } </dev/null; " + mark_after(ProbePart::Package) + "\n";
  s.parts.push_back(ProbePart::Package);
  if (read_config) {
    if (uses_sudo(login, password)) {
      // sudo reads one line per try from this input and the input holds
      // just the password: a refused one meets end of input at the second
      // prompt, so it is tried exactly once.
      c += "sudo -S -p " + shell_quote(kSudoPromptMark) + " sh -c " + shell_quote(lm::kReadConfigRecordCommand) +
           "; " + mark_after(ProbePart::Config) + "\n";
      s.input = password + "\n";
    } else {
      c += std::string("( ") + lm::kReadConfigRecordCommand + " ) </dev/null; " + mark_after(ProbePart::Config) + "\n";
    }
    s.parts.push_back(ProbePart::Config);
  }
  c += "{ " + internet_test_command(internet_host) + "; } </dev/null; " + mark_after(ProbePart::Internet) + "\n";
  s.parts.push_back(ProbePart::Internet);
  // The health: nothing of it needs sudo.
  c += std::string("if command -v systemctl >/dev/null 2>&1; then systemctl show -p ") + kServiceProperties + " " +
       lm::kService + " 2>&1; else echo " + kNoSystemctlLine + "; fi </dev/null; " +
       mark_after(ProbePart::Service) + "\n";
  c += "df -Pk /var / 2>/dev/null </dev/null; " + mark_after(ProbePart::Disk) + "\n";
  c += "date +%s 2>/dev/null </dev/null; " + mark_after(ProbePart::Clock) + "\n";
  c += "{ IFS=' ' read -r tavrix_up tavrix_idle && printf '%s\\n' \"$tavrix_up\"; } 2>/dev/null </proc/uptime; " +
       mark_after(ProbePart::Uptime) + "\n";
  for (ProbePart p : {ProbePart::Service, ProbePart::Disk, ProbePart::Clock, ProbePart::Uptime}) s.parts.push_back(p);
  // The lines above are whole commands: they join with "; " as they stand.
  c.pop_back();
  for (size_t at = c.find('\n'); at != std::string::npos; at = c.find('\n', at)) c.replace(at, 1, "; ");
  s.command = "exec sh -c " + shell_quote(c);
  return s;
}

ProbeAnswerSplitter::ProbeAnswerSplitter(std::string token, std::vector<ProbePart> parts)
    : token_(std::move(token)), parts_(std::move(parts)), part_started_(std::chrono::steady_clock::now()) {}

std::optional<ProbePart> ProbeAnswerSplitter::running() const {
  if (next_ >= parts_.size()) return std::nullopt;
  return parts_[next_];
}

void ProbeAnswerSplitter::feed(const std::string& out, ProbeAnswer& answer) {
  if (!started_) {
    const std::string start = token_ + " 0 0\n";
    const size_t at = out.find(start, scanned_ > start.size() ? scanned_ - start.size() : 0);
    if (at != std::string::npos) {
      started_ = true;
      part_begin_ = scanned_ = at + start.size();
    } else {
      scanned_ = out.size();
    }
  }
  while (started_ && next_ < parts_.size()) {
    const ProbePart p = parts_[next_];
    const std::string head = "\n" + token_ + " " + std::to_string(number(p)) + " ";
    const size_t from = std::max(part_begin_, scanned_ > head.size() ? scanned_ - head.size() : 0);
    const size_t at = out.find(head, from);
    const size_t eol = at == std::string::npos ? at : out.find('\n', at + head.size());
    if (eol == std::string::npos) {
      // Not there yet, or its status still on its way: look again from here.
      scanned_ = at == std::string::npos ? out.size() : at + head.size();
      break;
    }
    ProbePartAnswer& a = answer.at(p);
    a.ended = true;
    a.out = out.substr(part_begin_, at - part_begin_);
    const std::string status = out.substr(at + head.size(), eol - at - head.size());
    a.status = -1;
    if (!status.empty() && status.size() < 6 && status.find_first_not_of("0123456789") == std::string::npos)
      a.status = std::stoi(status);
    a.arrived = std::chrono::system_clock::now();
    part_begin_ = scanned_ = eol + 1;
    part_started_ = std::chrono::steady_clock::now();
    ++next_;
  }
  // The running read's own bounds (before the first mark: the shell's start).
  if (next_ < parts_.size()) {
    const ProbePartBounds b = probe_part_bounds(parts_[next_]);
    if (out.size() - std::min(out.size(), part_begin_) > b.max_bytes)
      throw SshError("Вывод команды больше допустимых " + byte_size_text(b.max_bytes));
    if (std::chrono::steady_clock::now() - part_started_ > b.deadline)
      throw SshTimeout("Команда не завершилась за " + std::to_string(b.deadline.count()) + " с");
  }
}

ProbeReadings read_probe_answer(const ProbeAnswer& answer, bool* sudo_refused) {
  if (sudo_refused) *sudo_refused = false;
  auto asked = [&](ProbePart p) { return std::find(answer.asked.begin(), answer.asked.end(), p) != answer.asked.end(); };
  // A read that did not end: the failure it broke off with, or the way the
  // shell ended around it.
  auto require_ended = [&](ProbePart p, ProbeStep step) {
    const ProbePartAnswer& a = answer.at(p);
    if (a.ended) return;
    // Broken off here (a later break leaves this read whole).
    if (answer.failure) std::rethrow_exception(answer.failure);
    throw_cut_off(step, answer.status);
  };
  // The server's exit status of the shell is its word that the answer is
  // whole; without it nothing of the answer counts, as when each command
  // had a channel of its own and the first one ended so.
  if (!answer.failure && answer.status < 0) throw_cut_off(ProbeStep::Package, -1);

  ProbeReadings r;
  require_ended(ProbePart::Package, ProbeStep::Package);
  require_text(answer.at(ProbePart::Package).out);
  r.package = package_status_answer(answer.at(ProbePart::Package).out, answer.at(ProbePart::Package).status);

  if (!asked(ProbePart::Config)) {
    r.inn = kInnSudoRefused;
    if (sudo_refused) *sudo_refused = true;
  } else {
    require_ended(ProbePart::Config, ProbeStep::Config);
    // Two of sudo's prompts: the password was refused (and tried once).
    if (count_of(answer.err, kSudoPromptMark) >= 2) {
      r.inn = kInnSudoRefused;
      if (sudo_refused) *sudo_refused = true;
    } else {
      const ProbePartAnswer& a = answer.at(ProbePart::Config);
      r.inn = inn_for_status(parse_inn(config_record_answer(utf8_lossy(a.out), a.status)));
    }
  }

  require_ended(ProbePart::Internet, ProbeStep::Internet);
  require_text(answer.at(ProbePart::Internet).out);
  r.internet = internet_answer(answer.at(ProbePart::Internet).out, answer.at(ProbePart::Internet).status);

  // The health: each read for itself; one that failed is said, not thrown.
  ServiceHealth& h = r.health;
  auto ended = [&](ProbePart p) -> const ProbePartAnswer* {
    const ProbePartAnswer& a = answer.at(p);
    if (a.ended) return &a;
    std::string why = answer.failure && answer.failed_in == p ? what_of(answer.failure) : "не прочитано";
    h.failures.push_back(std::string(health_step(p)) + ": " + why);
    return nullptr;
  };
  std::optional<long long> server_now;
  if (const ProbePartAnswer* a = ended(ProbePart::Clock)) {
    server_now = parse_epoch(a->out);
    if (server_now) {
      // `date +%s` cut the second short: its middle, against the desktop's
      // clock when the answer left the server.
      const auto sent = a->arrived - answer.one_way;
      const double desktop_s = std::chrono::duration<double>(sent.time_since_epoch()).count();
      h.clock_offset_s = std::llround(static_cast<double>(*server_now) + 0.5 - desktop_s);
    } else {
      h.failures.push_back(std::string(health_step(ProbePart::Clock)) + ": ответ сервера не понят");
    }
  }
  if (const ProbePartAnswer* a = ended(ProbePart::Uptime)) {
    h.uptime_s = parse_uptime(a->out);
    if (!h.uptime_s) h.failures.push_back(std::string(health_step(ProbePart::Uptime)) + ": ответ сервера не понят");
  }
  // The service first in the failures, as it comes first in the tooltip.
  std::vector<std::string> later = std::move(h.failures);
  h.failures.clear();
  if (const ProbePartAnswer* a = ended(ProbePart::Service))
    read_service_state(h, utf8_lossy(a->out), a->status, h.uptime_s, server_now);
  else
    h.state = ServiceHealth::State::Unknown;
  if (const ProbePartAnswer* a = ended(ProbePart::Disk)) {
    const DiskReadings d = parse_df(a->out);
    h.var_disk = d.var_disk;
    h.root_disk = d.root_disk;
    if (!d.var_disk && !d.root_disk)
      h.failures.push_back(std::string(health_step(ProbePart::Disk)) + ": " +
                           command_failure_text(a->status == 0 ? "ответ сервера не понят" : "", a->status));
  }
  h.failures.insert(h.failures.end(), later.begin(), later.end());
  return r;
}

ProbeReadings run_probe_session(SshConnection& c, const ConnParams& p, int wait_s,
                                const std::string& internet_host) {
  const bool refused_before = uses_sudo(p.login, p.password) && sudo_refused_before(c, p.login, p.password);
  const std::string token = fresh_probe_token();
  const ProbeScript script = probe_script(token, p.login, p.password, !refused_before, internet_host);

  ProbeAnswer answer;
  answer.asked = script.parts;
  const auto t0 = std::chrono::steady_clock::now();
  SshExecChannel ch = c.exec_with_input(script.command, script.input, wait_s);
  // Opening the channel and the start of the command: two round trips.
  answer.one_way = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0) / 4;
  std::size_t max_total = 0;
  std::chrono::seconds deadline{0};
  for (ProbePart part : script.parts) {
    max_total += probe_part_bounds(part).max_bytes;
    deadline += probe_part_bounds(part).deadline;
  }
  ch.set_limits(max_total, deadline);

  ProbeAnswerSplitter splitter(token, script.parts);
  std::string out;
  try {
    ch.read_until(out, answer.err, [&](const std::string& o, const std::string&) {
      splitter.feed(o, answer);
      return false;
    });
    splitter.feed(out, answer);
    answer.status = ch.exit_status();
  } catch (const SshError&) {
    answer.failure = std::current_exception();
    answer.failed_in = splitter.running();
  }
  bool refused = false;
  ProbeReadings r = read_probe_answer(answer, &refused);
  if (refused && !refused_before) note_sudo_refused(c, p.login, p.password);
  return r;
}

}  // namespace tavrix
