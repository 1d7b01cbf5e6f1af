/*
 * Runs the program's own update from the check to the installation, passing between the UI thread
 * and workers. A check fetches the manifest on a worker and hands the result to showUpdate, which
 * stays silent, shows a box or asks. A yes starts applyUpdate on a worker, and the quit or the
 * error box is posted back to the UI thread.
 */
#include "gui/self_update_prompts.h"

#include <optional>

#include "core/job.h"
#include "gui/gui_host.h"

namespace tavrix {

namespace {

const QString kStatusReady = QStringLiteral("Готов");
const QString kStatusChecking = QStringLiteral("Проверка обновления программы...");

}  // namespace

void SelfUpdatePrompts::checkAppUpdate(const QString& update_url_field) const {
  update_.set_update_url(update_url_field);
  ui_->set_status(kStatusChecking, true);
  start_job(
      "check_app_update", nullptr, [self = *this] { return self.update_.fetch_update(); },
      [self = *this](const UpdateCheck& info) { self.showUpdate(info); });
}

void SelfUpdatePrompts::showUpdate(const UpdateCheck& info) const {
  // Done before the switch, so the progress text goes away even when the outcome is silent.
  ui_->set_status(kStatusReady);
  const UpdateOffer offer = decide_app_update(info);
  QWidget* parent = ui_->main_window();
  const QString title = QString::fromUtf8(kUpdateBoxTitle);
  switch (offer.kind) {
    case UpdateOffer::Kind::Silent:
      return;
    case UpdateOffer::Kind::Warning:
      ui_->prompts().warning(parent, title, offer.text);
      return;
    case UpdateOffer::Kind::Info:
      ui_->prompts().info(parent, title, offer.text);
      return;
    case UpdateOffer::Kind::Ask:
      if (!ui_->prompts().askYesNo(parent, title, offer.text)) return;
      start_worker("_apply_app_update", [self = *this, url = offer.download_url, sha = offer.sha256,
                                         max = offer.max_download_bytes] { self.applyUpdate(url, sha, max); });
      return;
  }
}

void SelfUpdatePrompts::checkUpdatesBackground() const {
  start_job(
      "check_updates_background", nullptr,
      [self = *this]() -> std::optional<UpdateCheck> {
        UpdateCheck info = self.update_.fetch_update();
        // An empty result makes the UI half do nothing, so the user sees no box and no status
        // change.
        if (!offers_newer_version(info)) return std::nullopt;
        return info;
      },
      [self = *this](const std::optional<UpdateCheck>& info) {
        if (info) self.showUpdate(*info);
      });
}

void SelfUpdatePrompts::applyUpdate(const std::string& download_url, const std::string& sha256,
                                     std::uint64_t max_bytes) const {
  if (const std::optional<QString> failure = update_.install_update(download_url, sha256, max_bytes)) {
    fail(*failure);
    return;
  }
  // Reached only when install_update returned no failure. The closure owns a copy of the
  // SelfUpdate because this worker may have ended by the time it runs.
  post_to_ui([update = update_] { update.quit_for_update(); });
}

void SelfUpdatePrompts::fail(const QString& message) const {
  // The pointer is captured instead of `this`, since the worker's copy of this object may be gone
  // when the box is shown.
  GuiHost* ui = ui_;
  post_to_ui([ui, message] {
    ui->prompts().error(ui->main_window(), QString::fromUtf8(kUpdateBoxTitle), message);
    ui->set_status(kStatusReady);
  });
}

}  // namespace tavrix
