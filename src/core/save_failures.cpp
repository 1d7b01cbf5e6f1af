#include "core/save_failures.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <regex>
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
    h = handler;
  }
  if (h) h(SaveFailure{what, path, *error});
}

bool claim_save_failure_warning(const std::string& path) {
  std::lock_guard lock(mu);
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
  for (const auto& [code, sentence] : windows_known)
    if (reason == windows_error_text(code)) return std::string(sentence) + " (" + reason + ")";
#endif
  return reason;
}

std::string save_failure_text(const SaveFailure& f) {
  return "Не удалось сохранить " + f.what + " (" + f.path + "): " + file_error_sentence(f.reason) +
         ".\nИзменения будут потеряны при выходе из программы.";
}

std::string load_problem_reason(const std::string& io_error, const std::string& parse_error,
                                const std::string& wanted) {
  if (!io_error.empty()) {
    if (io_error == std::strerror(EACCES) || io_error == std::strerror(EPERM))
      return "нет прав на чтение (" + io_error + ")";
    return file_error_sentence(io_error);
  }
  if (parse_error.empty()) return "в нём не " + wanted + " JSON";
  if (parse_error.find("byte-order mark") != std::string::npos)
    return "в начале файла стоит метка порядка байтов (BOM)";
  if (parse_error.find("UTF-8") != std::string::npos) return "текст файла не в кодировке UTF-8";
  static const std::regex where(R"(line (\d+), column (\d+))");
  std::smatch m;
  if (std::regex_search(parse_error, m, where))
    return "ошибка в записи JSON в строке " + m[1].str() + ", позиции " + m[2].str();
  return "ошибка в записи JSON";
}

std::string load_problem_text(const LoadProblem& p) {
  std::string text = p.what + " " + p.path + " не удалось прочитать: " + p.reason + ".\n" + p.outcome;
  if (p.kept.empty()) return text + "; сохранить копию прежнего файла не удалось.";
  return text + "; прежний файл сохранён как " + p.kept + ".";
}

}  // namespace tavrix
