// Saves of the program's own files (servers.json, settings.json) that fail.
// Besides the console line, the user is told once per failure streak: a
// change that cannot be written is lost at exit, and only the window can say
// so while there is still time to act.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tavrix {

struct SaveFailure {
  std::string what;    // "список серверов", "настройки": what could not be saved
  std::string path;
  std::string reason;  // the system's words
};

// Installs who hears of failed saves (App; an empty function removes it).
// It is called on the saving thread, for every failed save.
void set_save_failure_handler(std::function<void(const SaveFailure&)> handler);

// Called by each save with its outcome: a failure goes to the handler, a
// success ends the file's failure streak.
void note_save_result(const std::string& what, const std::string& path, const std::optional<std::string>& error);

// True once per failure streak of a file: the caller that gets true tells
// the user; a success of the file's save starts a new streak.
bool claim_save_failure_warning(const std::string& path);

// The system's reason as a short Russian sentence, its own words kept in
// parentheses ("нет прав на запись (Permission denied)"); an unknown reason
// stays as it is.
std::string file_error_sentence(const std::string& reason);

// "Не удалось сохранить {what} ({path}): {sentence}.\nИзменения будут
// потеряны при выходе из программы."
std::string save_failure_text(const SaveFailure& failure);

// A data file that was there at start but could not be used: the window
// tells it, since its content is not what the window shows.
struct LoadProblem {
  std::string what;    // "Файл настроек", "Список серверов"
  std::string path;
  std::string reason;  // a Russian sentence
  std::string kept;    // where the file's content was kept ("" when nowhere)
  std::string outcome; // what serves instead
};

// Why a file's bytes could not be used: `io_error` for a read that failed
// (the system's words), else `parse_error` (the JSON reader's words) or,
// when both are empty, a top level of the wrong kind (`wanted`: "объект",
// "список").
std::string load_problem_reason(const std::string& io_error, const std::string& parse_error,
                                const std::string& wanted);

// "{what} {path} не удалось прочитать: {reason}.\n{outcome}; прежний файл
// сохранён как {kept}." (or "…; сохранить копию прежнего файла не удалось.")
std::string load_problem_text(const LoadProblem& p);

}  // namespace tavrix
