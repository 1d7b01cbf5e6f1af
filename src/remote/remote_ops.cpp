#include "remote/remote_ops.h"

#include <algorithm>
#include <string_view>

#include "core/job.h"
#include "core/run_logs.h"
#include "platform/text.h"
#include "remote/forget_host_key.h"
#include "remote/health.h"
#include "remote/inn.h"
#include "remote/module.h"
#include "remote/probe.h"
#include "remote/probe_batch.h"
#include "remote/probe_session.h"
#include "remote/service_ops.h"
#include "remote/ssh_ops.h"

namespace tavrix {

namespace {

constexpr int kProbeConnectTimeoutS = 10;
constexpr int kInnReadConnectTimeoutS = 10;
constexpr int kInnChangeConnectTimeoutS = 15;

constexpr const char* kStatusReady = "Готов";
constexpr const char* kStatusCheckingAll = "Проверка всех серверов...";
constexpr const char* kStatusCheckingChosen = "Проверка выбранных серверов...";
constexpr const char* kStatusCheckDone = "Проверка завершена";
constexpr const char* kStatusCheckProgress = "Проверка %1/%2…";
constexpr const char* kStatusCheckStopping = "Остановка проверки: ждём завершения начатых проверок…";
constexpr const char* kStatusCheckStopped = "Проверка остановлена: проверено %1 из %2";
constexpr const char* kMsgWriteFailed = "Не удалось изменить ИНН:\n";
constexpr const char* kMsgVerifyFailed =
    "ИНН не удалось записать в файл (проверьте права на /etc/regime/local.ini)";
static_assert(std::string_view(kMsgVerifyFailed).find(lm::kConfigPath) != std::string_view::npos);
constexpr const char* kMsgRestartFailed = "Не удалось перезапустить сервис:\n";
constexpr const char* kMsgConnectionError = "Ошибка подключения: ";
constexpr const char* kUnknownFailure = "Неизвестная ошибка";
constexpr int kServiceConnectTimeoutS = 15;
constexpr int kRestartWaitS = 60;
constexpr const char* kStatusRestarting = "Перезапуск службы: %1/%2…";

// Why a remote step failed: its error output, or its exit status.
QString failure_reason(const std::string& err, int status) {
  // Error output of blanks alone counts as none: with status 5 the reason is then "код возврата
  // 5".
  const std::string t = trim(err);
  if (!t.empty()) return to_q(t);
  return QStringLiteral("код возврата %1").arg(status);
}

// The INN as the status entry shows it; sudo's refusal says so instead of
// passing for a file without an INN. Throws IncompleteAnswer when the read
// was cut short.
std::string read_inn(SshConnection& c, const ConnParams& p, int timeout_s = 60, bool* refused = nullptr) {
  return read_remote_inn(c, p.login, p.password, timeout_s, refused);
}

}  // namespace

BatchCounts count_batch(const StatusCache& cache, const std::vector<ServerPtr>& servers) {
  BatchCounts n;
  for (const ServerPtr& s : servers) {
    const std::optional<ProbeStatus> e = cache.get(s->ip());
    if (!e || !e->probed()) continue;
    ++n.probed;
    if (!e->is_online()) {
      ++n.unreachable;
      continue;
    }
    if (e->health && e->health->state == ServiceHealth::State::Running) ++n.running;
    else ++n.not_running;
  }
  return n;
}

QString batch_counts_text(const BatchCounts& c) {
  return QStringLiteral("Проверено %1: служба работает %2, не работает %3, недоступны %4")
      .arg(c.probed)
      .arg(c.running)
      .arg(c.not_running)
      .arg(c.unreachable);
}

QString batch_end_text(const QString& done, const BatchCounts& counts) {
  if (counts.probed == 0) return done;
  if (done.isEmpty()) return batch_counts_text(counts);
  return done + QStringLiteral(". ") + batch_counts_text(counts);
}

// ui, servers and status_cache are kept by reference and must outlive this object and its workers.
// config is copied, so later changes to the caller's Config do not reach the probes.
RemoteOps::RemoteOps(UiHost& ui, Registry& servers, StatusCache& status_cache,
                     std::filesystem::path data_dir, const Config& config,
                     std::function<void()> refresh_release_forced)
    : ui_(ui), servers_(servers), status_cache_(status_cache), data_dir_(std::move(data_dir)),
      config_(config), refresh_release_forced_(std::move(refresh_release_forced)) {}

void RemoteOps::check_server(const ServerPtr& server) {
  const ConnParams p = conn_params(*server);
  std::unique_ptr<SshConnection> c;
  // Whether the login went through: a later step that fails (or hangs)
  // leaves SSH itself shown as working.
  bool logged_in = false;
  try {
    c = connect_to_server(p, kProbeConnectTimeoutS, known_hosts_file());
    logged_in = true;
    // Every wait is bounded: a server that stops answering mid-command fails
    // this probe alone, and a batch goes on with the next server. Only whole
    // answers count: a command cut short fails the probe with its reason.
    // All of it in one shell on one channel, the server's health after
    // the three reads.
    const ProbeReadings r = run_probe_session(*c, p, config_.probe_wait_s, config_.internet_test_host);
    const PackageStatus& package = r.package;
    ProbeStatus entry = reached_status(package, r.inn, r.internet);
    entry.health = r.health;
    status_cache_.put(p.ip, std::move(entry));
    server->set_last_check(local_timestamp());
    servers_.save_update();
  } catch (const std::exception& e) {
    // The probe shows no message: the failure entry, with its reason for
    // the table's tooltip and the update path, is its whole report; the
    // server's stored log keeps it too.
    status_cache_.put(p.ip, probe_failed(e.what(), logged_in));
    log_probe_failure(p, e.what());
  } catch (...) {
    status_cache_.put(p.ip, probe_failed(kUnknownFailure, logged_in));
    log_probe_failure(p, kUnknownFailure);
  }
  if (c) c->close();
}

void RemoteOps::log_probe_failure(const ConnParams& p, const std::string& reason) {
  RunLogs(data_dir_).write(
      p.ip, "probe",
      {"Проверка " + p.ip + ":" + std::to_string(p.port) + " не удалась", "❌ " + reason},
      {p.password});
}

QString RemoteOps::probe_batch(const std::shared_ptr<ProbeBatch>& batch, bool from_button,
                               const std::optional<std::vector<ServerPtr>>& only, const JobLink& job) {
  if (refresh_release_forced_) run_contained("refresh_release_forced", refresh_release_forced_);
  std::vector<ServerPtr> list = only ? *only : servers_.list();
  // One at a time the batch is what it always was: no texts but the ones
  // around it, one redraw at its end. A pool shows its progress and each row
  // as its server answers, since unreachable servers hold it up for long.
  const bool pooled = batch->parallel() > 1;
  if (pooled) {
    // Servers that did not answer last time most likely wait out their
    // connect timeout again: started first, their waits overlap the rest of
    // the batch instead of trailing after it. The others keep list order.
    std::stable_partition(list.begin(), list.end(), [this](const ServerPtr& s) {
      const std::optional<ProbeStatus> e = status_cache_.get(s->ip());
      return e && e->probed() && !e->is_online();
    });
  }
  auto progress_text = [batch] {
    if (batch->stopped()) return QString::fromUtf8(kStatusCheckStopping);
    return QString::fromUtf8(kStatusCheckProgress)
        .arg(QString::number(batch->done()), QString::number(batch->total()));
  };
  if (pooled) {
    const QString first = QString::fromUtf8(kStatusCheckProgress).arg(QStringLiteral("0"), QString::number(list.size()));
    job.post([this, first] { ui_.set_status(first); });
  }
  ProbeBatch::Progress progress;
  if (pooled)
    progress = [this, &job, progress_text](const ServerPtr& s, size_t, size_t) {
      const std::string ip = s->ip();
      job.post([this, ip, progress_text] {
        ui_.refresh_server_row(ip);
        ui_.set_status(progress_text());
      });
    };
  const std::vector<ServerPtr> probed = list;
  {
    // The batch's last_check stamps are written together, and all of them
    // before the batch says it is done.
    Registry::BatchSaves saves(servers_);
    batch->run(std::move(list), [this](const ServerPtr& s) { check_server(s); }, progress);
  }
  job.post([this] { ui_.refresh_status_text(); });
  if (batch->stopped() && batch->done() < batch->total())
    return QString::fromUtf8(kStatusCheckStopped).arg(QString::number(batch->done()), QString::number(batch->total()));
  // The fleet at a glance after every whole batch; the start-up batch
  // one at a time has no text of its own to put it after.
  const BatchCounts counts = count_batch(status_cache_, probed);
  const QString done = from_button || pooled ? QString::fromUtf8(kStatusCheckDone) : QString();
  return batch_end_text(done, counts);
}

void RemoteOps::start_batch(bool from_button, std::optional<std::vector<ServerPtr>> only) {
  auto batch = std::make_shared<ProbeBatch>(parallel_probes_ ? parallel_probes_() : 1);
  bool first;
  {
    std::lock_guard lock(batches_mu_);
    first = batches_.empty();
    batches_.push_back(batch);
  }
  if (first) ui_.probe_batches_running(true);
  // The batch's end: the status text that tells how it went ("" for none),
  // and whether no other batch ran when it ended.
  struct End {
    QString text;
    bool last = false;
  };
  // Handed to the UI thread for as long as the main window lives (no object
  // of its own: nullptr).
  start_job(
      from_button ? "check_all_servers" : "check_all_lm_versions", nullptr,
      [this, batch, from_button, only](const JobLink& job) {
        End end;
        run_contained("probe batch", [&] { end.text = probe_batch(batch, from_button, only, job); });
        std::lock_guard lock(batches_mu_);
        std::erase(batches_, batch);
        end.last = batches_.empty();
        return end;
      },
      [this](const End& end) {
        if (!end.text.isEmpty()) ui_.set_status(end.text);
        if (end.last && !batches_running()) ui_.probe_batches_running(false);
      });
}

void RemoteOps::check_all_servers() {
  ui_.set_status(QString::fromUtf8(kStatusCheckingAll), true);
  start_batch(true);
}

// Same batch without the button's texts: at parallel 1 it ends without "Проверка завершена" unless
// it was stopped early.
void RemoteOps::check_all_lm_versions() { start_batch(false); }

void RemoteOps::check_servers(std::vector<ServerPtr> servers) {
  if (servers.empty()) return;
  ui_.set_status(QString::fromUtf8(kStatusCheckingChosen), true);
  start_batch(true, std::move(servers));
}

void RemoteOps::stop_batches() {
  bool any = false;
  {
    std::lock_guard lock(batches_mu_);
    // stop() just sets a flag, so the lock is held briefly. The status call below waits until the
    // lock is released.
    for (const auto& b : batches_) b->stop();
    any = !batches_.empty();
  }
  // The running probes end first; the batch then says how far it got.
  if (any) ui_.set_status(QString::fromUtf8(kStatusCheckStopping));
}

bool RemoteOps::batches_running() const {
  // Callers must not already hold batches_mu_, as std::mutex cannot be locked twice by one thread.
  std::lock_guard lock(batches_mu_);
  return !batches_.empty();
}

QString RemoteOps::cached_inn(const ServerPtr& server) const {
  if (auto e = status_cache_.get(server->ip())) return to_q(e->inn);
  return {};
}

InnRead RemoteOps::load_current_inn(const ServerPtr& server, const QString& shown_at_first) {
  const ConnParams p = conn_params(*server);
  std::unique_ptr<SshConnection> c;
  InnRead read;
  try {
    c = connect_to_server(p, kInnReadConnectTimeoutS, known_hosts_file());
    bool refused = false;
    const std::string inn = read_inn(*c, p, config_.probe_wait_s, &refused);
    status_cache_.update(p.ip, [&](ProbeStatus& e) { e.inn = inn; });
    read.shown = to_q(inn);
    if (refused) {
      read.sudo_refused = true;
      read.failure = to_q(sudo_refused_message(p.login));
    }
  } catch (const std::exception& e) {
    read.shown = shown_at_first.isEmpty() ? kInnUnavailable : shown_at_first;
    read.failure = inn_read_failure_text(to_q(e.what()), !shown_at_first.isEmpty());
  } catch (...) {
    read.shown = shown_at_first.isEmpty() ? kInnUnavailable : shown_at_first;
    read.failure = inn_read_failure_text(QString::fromUtf8(kUnknownFailure), !shown_at_first.isEmpty());
  }
  if (c) c->close();
  return read;
}

QString inn_read_failure_text(const QString& reason, bool cached_shown) {
  QString text = QStringLiteral("Не удалось прочитать ИНН с сервера: %1").arg(reason);
  if (cached_shown) text += QStringLiteral("\nПоказан ИНН, известный с последней проверки.");
  return text;
}

void RemoteOps::apply_inn_change(const ServerPtr& server, const std::string& new_inn,
                                 std::function<void(const InnChangeReport&)> tell) {
  const ConnParams p = conn_params(*server);
  auto stored = RunLogs(data_dir_).open(p.ip, "inn", {p.password});
  stored->line("Изменение ИНН на " + p.ip + ":" + std::to_string(p.port) + ": новый ИНН " + new_inn);
  auto report = [&tell](InnChangeReport r) {
    if (tell) post_to_ui([tell, r = std::move(r)] { tell(r); });
  };
  auto fail = [&](const QString& text) {
    stored->line("❌ " + to_std(text));
    report({false, text, std::nullopt});
  };
  std::unique_ptr<SshConnection> c;
  try {
    c = connect_to_server(p, kInnChangeConnectTimeoutS, known_hosts_file());
    const InnChangeOutcome r = change_inn(*c, p.login, p.password, new_inn);
    if (r.step == InnChangeOutcome::WriteFailed) {
      fail(QString::fromUtf8(kMsgWriteFailed) + failure_reason(r.err, r.status));
    } else if (r.step == InnChangeOutcome::NotWritten) {
      fail(QString::fromUtf8(kMsgVerifyFailed));
    } else if (r.step == InnChangeOutcome::RestartFailed) {
      fail(QString::fromUtf8(kMsgRestartFailed) + failure_reason(r.err, r.status));
    } else {
      stored->line("✅ " + to_std(kInnChangedText));
      report({true, {}, std::nullopt});
      check_server(server);
      post_to_ui([this] { ui_.refresh_status_text(); });
    }
  } catch (const std::exception& e) {
    // A refused changed key: the box offers to forget the old one.
    const QString text = QString::fromUtf8(kMsgConnectionError) + to_q(e.what());
    stored->line("❌ " + to_std(text));
    report({false, text, connection_failure(text, known_hosts_file(), p.ip, p.port)});
  } catch (...) {
    fail(QString::fromUtf8(kMsgConnectionError));
  }
  if (c) c->close();
  post_to_ui([this] { ui_.set_status(QString::fromUtf8(kStatusReady)); });
}

ModuleJournal RemoteOps::read_journal(const ServerPtr& server) {
  const ConnParams p = conn_params(*server);
  auto stored = RunLogs(data_dir_).open(p.ip, "journal", {p.password});
  stored->line("Журнал модуля с " + p.ip + ":" + std::to_string(p.port));
  stored->line(std::string("$ ") + kJournalCommand);
  ModuleJournal shown;
  std::unique_ptr<SshConnection> c;
  try {
    c = connect_to_server(p, kServiceConnectTimeoutS, known_hosts_file());
    const JournalRead r = read_module_journal(*c, p, config_.probe_wait_s);
    shown.text = to_q(r.text);
    if (shown.text.endsWith(QLatin1Char('\n'))) shown.text.chop(1);
    if (r.cut)
      shown.note = QStringLiteral("Показаны последние %1 МБ журнала.").arg(kJournalMaxBytes / (1024 * 1024));
    shown.failure = to_q(r.failure);
    if (!r.text.empty()) stored->line(r.text);
    stored->line(r.failure.empty() ? "✅ Журнал прочитан" : "❌ " + r.failure);
  } catch (const std::exception& e) {
    shown.failure = QString::fromUtf8(kMsgConnectionError) + to_q(e.what());
    stored->line("❌ " + to_std(shown.failure));
  } catch (...) {
    shown.failure = QString::fromUtf8(kUnknownFailure);
    stored->line("❌ " + to_std(shown.failure));
  }
  if (c) c->close();
  return shown;
}

std::string RemoteOps::restart_service(const ServerPtr& server) {
  const ConnParams p = conn_params(*server);
  const std::string name = server->name();
  auto stored = RunLogs(data_dir_).open(p.ip, "restart", {p.password});
  stored->line("Перезапуск службы " + std::string(lm::kService) + " на " + p.ip + ":" + std::to_string(p.port));
  std::unique_ptr<SshConnection> c;
  std::string line;
  try {
    c = connect_to_server(p, kServiceConnectTimeoutS, known_hosts_file());
    stored->line(std::string("$ ") + lm::kRestartCommand);
    const RestartResult r =
        restart_module_service(*c, p, kRestartWaitS, std::chrono::milliseconds(config_.service_settle_ms),
                               std::chrono::milliseconds(config_.service_check_limit_ms));
    if (!r.failure.empty()) stored->line("❌ " + r.failure);
    if (!r.active.empty()) {
      stored->line(std::string("$ ") + kIsActiveCommand);
      stored->line(r.active);
      // Only over a probe's entry: a state alone would pass for a probe
      // that failed.
      if (const auto e = status_cache_.get(p.ip); e && e->is_online())
        status_cache_.update(p.ip, [&](ProbeStatus& e) { apply_active_state(e, r.active); });
    }
    line = restart_summary_line(name, p.ip, r);
    stored->line((r.running() ? "✅ " : "❌ ") + line);
  } catch (const std::exception& e) {
    line = name + " (" + p.ip + "): " + kMsgConnectionError + e.what();
    stored->line("❌ " + line);
  } catch (...) {
    line = name + " (" + p.ip + "): " + kUnknownFailure;
    stored->line("❌ " + line);
  }
  if (c) c->close();
  return line;
}

QString restart_question(const std::vector<ServerPtr>& servers) {
  QStringList named;
  for (const ServerPtr& s : servers)
    named << QStringLiteral("%1 (%2)").arg(to_q(s->name()), to_q(s->ip()));
  return servers.size() == 1 ? QStringLiteral("Перезапустить службу %1 на сервере %2?")
                                   .arg(QString::fromUtf8(lm::kService), named.front())
                             : QStringLiteral("Перезапустить службу %1 на серверах (%2):\n%3?")
                                   .arg(QString::fromUtf8(lm::kService), QString::number(servers.size()),
                                        named.join(QLatin1Char('\n')));
}

void RemoteOps::restart_services(std::vector<ServerPtr> servers, std::function<void(const QString& summary)> done) {
  if (servers.empty()) return;
  ui_.set_status(QString::fromUtf8(kStatusRestarting).arg(QStringLiteral("0"), QString::number(servers.size())), true);
  start_job(
      "restart_services", nullptr,
      [this, servers = std::move(servers)](const JobLink& job) {
        QStringList lines;
        for (size_t i = 0; i < servers.size(); ++i) {
          lines << to_q(restart_service(servers[i]));
          const std::string ip = servers[i]->ip();
          const QString progress =
              QString::fromUtf8(kStatusRestarting).arg(QString::number(i + 1), QString::number(servers.size()));
          job.post([this, ip, progress] {
            ui_.refresh_server_row(ip);
            ui_.set_status(progress);
          });
        }
        return lines;
      },
      [this, done = std::move(done)](const QStringList& lines) {
        ui_.set_status(QString::fromUtf8(kStatusReady));
        if (done)
          done(QStringLiteral("Результат перезапуска службы %1:\n%2")
                   .arg(QString::fromUtf8(lm::kService), lines.join(QLatin1Char('\n'))));
      });
}

}  // namespace tavrix
