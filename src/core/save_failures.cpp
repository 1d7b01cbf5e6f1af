/*
 * Passes failed saves on to one installed handler, remembers which files the user was already
 * warned about, and turns system error texts into Russian sentences. note_save_result calls the
 * handler for each failure, and claim_save_failure_warning lets one caller per streak go on to
 * warn. A successful save forgets the file's path and so starts a new streak. One mutex guards the
 * handler and the set of warned paths.
 */
#include "core/save_failures.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#ifdef _WIN32
#include "platform/files.h"
#endif

namespace tavrix {

namespace {

std::mutex mu;
std::function<void(const SaveFailure&)> handler;
std::set<std::string> warned;  // files whose current failure streak was told

}  // namespace

void set_save_failure_handler(std::function<void(const SaveFailure&)> h) {
  std::lock_guard lock(mu);
  handler = std::move(h);
  // A new handler starts with no streak told, so a file that is still failing can be warned about
  // again.
  warned.clear();
}

void note_save_result(const std::string& what, const std::string& path, const std::optional<std::string>& error) {
  std::function<void(const SaveFailure&)> h;
  {
    std::lock_guard lock(mu);
    if (!error) {
      // The path string is the key, so saves and claims must spell a file's path the same way to
      // share a streak.
      warned.erase(path);
      return;
    }
    // The handler is copied and called after the lock is released. It may then call
    // claim_save_failure_warning, which takes the same non-recursive mutex and would otherwise
    // deadlock. A copy taken just before a replacement can still run after it.
    h = handler;
  }
  if (h) h(SaveFailure{what, path, *error});
}

bool claim_save_failure_warning(const std::string& path) {
  std::lock_guard lock(mu);
  // insert reports true only when the path was not yet in the set, so of several threads claiming
  // at once exactly one wins.
  return warned.insert(path).second;
}

std::string file_error_sentence(const std::string& reason) {
  // Compared with the C library's own texts, so the match holds in any locale.
  static const std::pair<int, const char*> known[] = {
      {EACCES, "нет прав на запись"},
      {EPERM, "нет прав на запись"},
      {EROFS, "диск доступен только для чтения"},
      {ENOSPC, "на диске нет места"},
#ifdef EDQUOT
      {EDQUOT, "исчерпана дисковая квота"},
#endif
      {EISDIR, "на месте файла находится папка"},
      {ENOTDIR, "путь к файлу проходит через файл, а не папку"},
      {ENOENT, "папка не найдена"},
      {EIO, "ошибка ввода-вывода диска"},
  };
  // The whole text must equal the system's message; a reason with a prefix or file name added
  // finds no match and is returned unchanged.
  for (const auto& [code, sentence] : known)
    if (reason == std::strerror(code)) return std::string(sentence) + " (" + reason + ")";
#ifdef _WIN32
  // Saves on Windows fail with the system's own texts (platform/files).
  static const std::pair<unsigned long, const char*> windows_known[] = {
      {5, "нет прав на запись"},                      // ERROR_ACCESS_DENIED
      {19, "диск доступен только для чтения"},        // ERROR_WRITE_PROTECT
      {32, "файл занят другой программой"},           // ERROR_SHARING_VIOLATION
      {33, "файл занят другой программой"},           // ERROR_LOCK_VIOLATION
      {39, "на диске нет места"},                     // ERROR_HANDLE_DISK_FULL
      {112, "на диске нет места"},                    // ERROR_DISK_FULL
      {1295, "исчерпана дисковая квота"},             // ERROR_DISK_QUOTA_EXCEEDED
      {3, "папка не найдена"},                        // ERROR_PATH_NOT_FOUND
      {2, "папка не найдена"},                        // ERROR_FILE_NOT_FOUND
      {267, "путь к файлу проходит через файл, а не папку"},  // ERROR_DIRECTORY
      {1117, "ошибка ввода-вывода диска"},            // ERROR_IO_DEVICE
  };
  // Several codes share a sentence, but each is compared by its own system text.
  for (const auto& [code, sentence] : windows_known)
    if (reason == windows_error_text(code)) return std::string(sentence) + " (" + reason + ")";
#endif
  return reason;
}

std::string save_failure_text(const SaveFailure& f) {
  return "Не удалось сохранить " + f.what + " (" + f.path + "): " + file_error_sentence(f.reason) +
         ".\nИзменения будут потеряны при выходе из программы.";
}

}  // namespace tavrix
