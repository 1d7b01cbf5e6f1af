// The remote operations behind the servers tab: probes of all servers and
// the INN editor's read and change. App owns one and forwards its actions here.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/registry.h"
#include "core/status_cache.h"
#include "core/ui.h"
#include "remote/forget_host_key.h"

namespace tavrix {

class JobLink;
class ProbeBatch;

// What the INN editor shows when the current INN cannot be read.
inline const QString kInnUnavailable = QStringLiteral("недоступно");

// The end of the INN editor's read.
struct InnRead {
  QString shown;      // the current-value label: the INN, the cached one or "недоступно"
  QString failure;    // why the read failed, for the user; "" when it did not
  bool sudo_refused = false;  // sudo refused the password: a change would be refused too
};
// The note of a failed read: the reason, and whether the label shows the
// INN cached by the last probe instead.
QString inn_read_failure_text(const QString& reason, bool cached_shown);

// How the INN editor's change ended: changed, or the one failure's text;
// a failure at the connection comes with where it failed (its box may offer
// to forget a changed key).
struct InnChangeReport {
  bool changed = false;
  QString failure;
  std::optional<ConnectionFailure> connection;
};
// The text of the box that tells of a change made.
inline const QString kInnChangedText = QStringLiteral("ИНН изменён, сервис перезапущен");

// The service restart's one question, naming each of `servers` (not empty).
QString restart_question(const std::vector<ServerPtr>& servers);

// What "📄 Журнал модуля" shows.
struct ModuleJournal {
  QString text;     // the journal, newest line last
  QString note;     // above it: that only the newest part came; "" else
  QString failure;  // why it could not be read; "" when it could
};

// How a batch of probes found its servers.
struct BatchCounts {
  int probed = 0;
  int running = 0;      // the module's service runs
  int not_running = 0;  // reached, but the service does not run or could not be read
  int unreachable = 0;  // the probe failed
};
BatchCounts count_batch(const StatusCache& cache, const std::vector<ServerPtr>& servers);
// "Проверено N: служба работает K, не работает M, недоступны U".
QString batch_counts_text(const BatchCounts& counts);
// The status text at a batch's end: `done` ("Проверка завершена", or ""
// where the batch says nothing of itself), then the counts.
QString batch_end_text(const QString& done, const BatchCounts& counts);

class RemoteOps {
 public:
  // `refresh_release_forced` is the first step of both batch probes (a forced
  // refresh of the release information); it runs on the batch's worker.
  RemoteOps(UiHost& ui, Registry& servers, StatusCache& status_cache,
            std::filesystem::path data_dir, const Config& config,
            std::function<void()> refresh_release_forced);

  // Probes one server: status entry, last_check and the saved registry.
  // Never throws; worker threads only.
  void check_server(const ServerPtr& server);
  void check_all_servers();                    // UI thread
  // A batch like "Проверить все" over these records only. UI thread.
  void check_servers(std::vector<ServerPtr> servers);
  void check_all_lm_versions();                // UI thread
  // "⏹ Остановить": every running batch ends once its running probes have
  // finished. UI thread.
  void stop_batches();
  bool batches_running() const;
  // Where a batch reads how many probes run at once (the setting; 1 when
  // none is given). Set before the first batch.
  void set_parallel_probes(std::function<int()> source) { parallel_probes_ = std::move(source); }
  // The INN cached by the last probe or read ("" when none).
  QString cached_inn(const ServerPtr& server) const;
  // Work of the INN editor's job: reads the INN, merges it into the status
  // cache and returns what the editor shows (when the read fails: the cached
  // INN `shown_at_first`, or "недоступно", and why it failed).
  InnRead load_current_inn(const ServerPtr& server, const QString& shown_at_first);
  // Worker of "Сохранить": write, verify, restart, probe again. `tell` has
  // the outcome on the UI thread as soon as it is known (a change made is
  // told before the probe that follows it), then the status bar returns to
  // "Готов".
  void apply_inn_change(const ServerPtr& server, const std::string& new_inn,
                        std::function<void(const InnChangeReport&)> tell = {});

  // Work of "📄 Журнал модуля"'s job: reads the service's journal, keeps it
  // as the server's run log "journal" and returns what the window shows.
  ModuleJournal read_journal(const ServerPtr& server);
  // UI thread: "🔁 Перезапустить службу" on these records, once the user
  // has said yes to restart_question. A worker restarts the service on each
  // in turn, reads its state back into the status cache and the server's
  // run log "restart"; at the end "Готов", then `done` on the UI thread with
  // the summary that names every server.
  void restart_services(std::vector<ServerPtr> servers, std::function<void(const QString& summary)> done);
  // The worker's part for one server: its line of the summary.
  std::string restart_service(const ServerPtr& server);

  std::filesystem::path known_hosts_file() const { return data_dir_ / "known_hosts"; }

 private:
  // The batch job's work: release refresh, every record probed (one after
  // another, or a bounded pool of them), the table refreshed; returns the
  // status text of its end ("" for none). `only`: the records to probe;
  // every record when nullopt.
  QString probe_batch(const std::shared_ptr<ProbeBatch>& batch, bool from_button,
                      const std::optional<std::vector<ServerPtr>>& only, const JobLink& job);
  void start_batch(bool from_button, std::optional<std::vector<ServerPtr>> only = std::nullopt);
  void log_probe_failure(const ConnParams& p, const std::string& reason);

  UiHost& ui_;
  Registry& servers_;
  StatusCache& status_cache_;
  std::filesystem::path data_dir_;
  Config config_;
  std::function<void()> refresh_release_forced_;
  std::function<int()> parallel_probes_;
  mutable std::mutex batches_mu_;
  std::vector<std::shared_ptr<ProbeBatch>> batches_;  // running ones
};

}  // namespace tavrix
