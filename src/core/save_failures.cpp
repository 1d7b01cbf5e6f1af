/*
 * Turns the outcomes of file saves into at most one user warning per run of failures.
 * note_save_result passes each failure to the installed handler, which can ask
 * claim_save_failure_warning whether to speak and build the message with save_failure_text. The
 * handler and the warned paths share one mutex.
 */
#include "core/save_failures.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace tavrix {

namespace {

std::mutex mu;
std::function<void(const SaveFailure&)> handler;
std::set<std::string> warned;  // files whose current failure streak was told

}  // namespace

void set_save_failure_handler(std::function<void(const SaveFailure&)> h) {
  std::lock_guard lock(mu);
  handler = std::move(h);
  // A newly installed handler starts with no file counted as told.
  warned.clear();
}

void note_save_result(const std::string& what, const std::string& path, const std::optional<std::string>& error) {
  std::function<void(const SaveFailure&)> h;
  {
    std::lock_guard lock(mu);
    if (!error) {
      warned.erase(path);
      return;
    }
    // Copied so that the call below runs without mu held; a handler that calls
    // claim_save_failure_warning would otherwise lock the same mutex twice.
    h = handler;
  }
  if (h) h(SaveFailure{what, path, *error});
}

bool claim_save_failure_warning(const std::string& path) {
  std::lock_guard lock(mu);
  // insert reports true just for a path not yet in the set.
  return warned.insert(path).second;
}

std::string file_error_sentence(const std::string& reason) {
  // Compared with the C library's own texts, so the match holds in any locale.
  static const std::pair<int, const char*> known[] = {
      {EACCES, "нет прав на запись"},
      {EPERM, "нет прав на запись"},
      {EROFS, "диск доступен только для чтения"},
      {ENOSPC, "на диске нет места"},
      {EDQUOT, "исчерпана дисковая квота"},
      {EISDIR, "на месте файла находится папка"},
      {ENOTDIR, "путь к файлу проходит через файл, а не папку"},
      {ENOENT, "папка не найдена"},
      {EIO, "ошибка ввода-вывода диска"},
  };
  for (const auto& [code, sentence] : known)
    if (reason == std::strerror(code)) return std::string(sentence) + " (" + reason + ")";
  return reason;
}

std::string save_failure_text(const SaveFailure& f) {
  return "Не удалось сохранить " + f.what + " (" + f.path + "): " + file_error_sentence(f.reason) +
         ".\nИзменения будут потеряны при выходе из программы.";
}

}  // namespace tavrix
