#include "selfupdate/self_update.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "core/ascii_url.h"
#include "core/console.h"
#include "core/settings.h"
#include "core/ui.h"
#include "platform/files.h"
#include "platform/https_client.h"
#include "platform/text.h"
#include "selfupdate/replacement.h"

namespace tavrix {

namespace {

QString q(const char* s) { return QString::fromUtf8(s); }

const char* const kStatusDownloading = "Скачивание обновления...";
const char* const kMsgUpdateFailed = "Не удалось обновить программу: %1";

}  // namespace

SelfUpdate::SelfUpdate(UiHost& ui, Settings& settings, const Config& config)
    : ui_(&ui), settings_(&settings), config_(config) {}

void SelfUpdate::set_update_url(const QString& update_url_field) const {
  settings_->set("update_url", to_std(trim(update_url_field)));
}

UpdateCheck SelfUpdate::fetch_update() const {
  try {
    const std::string url = trim(settings_->get_text("update_url"));
    // A refusal is already a complete UpdateCheck, so it reaches the user by the same way as an
    // answer, without a request being made.
    if (auto refused = refuse_update_url(url)) return *refused;

    HttpRequest req;
    req.url = to_ascii_url(url);
    req.headers = {{"User-Agent", kUpdateUserAgent}};
    req.connect_timeout = std::chrono::milliseconds(config_.update_manifest_timeout_ms);
    req.wait_timeout = std::chrono::milliseconds(config_.update_manifest_timeout_ms);
    req.follow_redirects = true;
    const HttpResponse resp = HttpsClient(config_.ca_bundle).fetch(req);
    // A redirect may have left https: then the manifest vouches for nothing.
    const bool over_https = starts_with_https(url) && starts_with_https(resp.final_url);
    return parse_manifest_body(resp.body, over_https);
  } catch (const std::exception& e) {
    return UpdateCheck::failure(e.what(), false);
  } catch (...) {
    return UpdateCheck::failure("неизвестная ошибка", false);
  }
}

std::filesystem::path SelfUpdate::executable_path() const {
  std::filesystem::path exe = config_.self_exe_path.empty()
                                  ? std::filesystem::path(QCoreApplication::applicationFilePath().toStdU16String())
                                  : path_from_utf8(config_.self_exe_path);
  // Absolute, so that no path handed to the updater script can be read as
  // one of its commands' options; on Windows with backslashes only, since
  // the command processor reads a slash as the start of an option.
  return std::filesystem::absolute(exe).make_preferred();
}

std::optional<QString> SelfUpdate::install_update(const std::string& download_url, const std::string& sha256,
                                                 std::uint64_t max_bytes) const {
  UiHost* ui = ui_;
  try {
    post_to_ui([ui] { ui->set_status(q(kStatusDownloading)); });
    const std::filesystem::path exe = executable_path();
    const std::filesystem::path new_file = update_download_path(exe);
    // The digest is the only thing that vouches for the download; it means
    // nothing unless both it and the file came over verified TLS.
    if (!starts_with_https(download_url)) throw std::runtime_error("адрес загрузки должен начинаться с https://");
    if (!is_sha256_hex(sha256)) throw std::runtime_error("в version.json нет контрольной суммы sha256");

    HttpRequest req;
    req.url = to_ascii_url(download_url);
    req.headers = {{"User-Agent", kUpdateUserAgent}};
    req.connect_timeout = std::chrono::milliseconds(config_.update_download_timeout_ms);
    req.wait_timeout = std::chrono::milliseconds(config_.update_download_timeout_ms);
    req.follow_redirects = true;
    req.https_only_redirects = true;
    req.max_body_bytes = max_bytes;
    req.total_timeout = std::chrono::seconds(kUpdateDownloadDeadlineS);
    HttpsClient(config_.ca_bundle).fetch_to_file(req, new_file, kUpdateChunkBytes);

    if (auto bad = check_download(new_file, sha256)) throw std::runtime_error(*bad);

    const std::filesystem::path script = updater_script_path(exe);
    if (auto err = write_file_atomic(script, updater_script()))
      throw std::runtime_error("не удалось записать " + path_to_utf8(script) + ": " + *err);
    if (auto err = start_updater(script, exe, new_file)) throw std::runtime_error(*err);

    return std::nullopt;
  } catch (const std::exception& e) {
    return q(kMsgUpdateFailed).arg(to_q(e.what()));
  } catch (...) {
    return q(kMsgUpdateFailed).arg(q("неизвестная ошибка"));
  }
}

void SelfUpdate::quit_for_update() const {
  // The window may live on main's stack, so it is taken off the screen
  // rather than deleted; nothing runs after the process ends below.
  try {
    // An exception here is swallowed because the updater is already running and the process has to
    // end regardless.
    ui_->close_main_window();
  } catch (...) {
  }
  // If the hook returns, so does this method, and the process goes on.
  if (config_.exit_process) {
    config_.exit_process(0);
    return;
  }
  // _Exit runs no destructors or atexit handlers and need not flush streams, so pending output is
  // written out by hand first.
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tavrix
