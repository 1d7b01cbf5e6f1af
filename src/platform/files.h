// Whole-file reads and crash-safe whole-file writes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrix {

// Paths as UTF-8 text and back, on every system. On Windows a path is UTF-16
// and these convert exactly (never through the ANSI code page, which cannot
// hold, say, a Cyrillic user name on a Western system).
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 and UTF-16 for the Windows APIs (invalid input becomes U+FFFD).
std::wstring utf8_to_wide(std::string_view text);
std::string wide_to_utf8(std::wstring_view text);
// The system's text for an error code (GetLastError), as UTF-8.
std::string windows_error_text(unsigned long code);
#endif

enum class ReadStatus { Ok, Missing, Failed };

struct ReadResult {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
  std::string error;
};

ReadResult read_file(const std::filesystem::path& path);

// Writes the bytes to a temporary file in the same folder
// ("<name>.tmp-<pid>-<n>"), flushes it to disk, renames it over `path` and
// flushes the folder, so a crash or a full disk never leaves a truncated
// file and a finished save survives a power cut. A failed save removes its
// temporary file. Returns the error text on failure. On Windows, where a
// file another program holds open cannot be replaced, the rename is retried
// for a few seconds before the save fails.
std::optional<std::string> write_file_atomic(const std::filesystem::path& path,
                                             const std::string& bytes);

// Whether `path` is a readable file that holds exactly `bytes` (a save that
// would change nothing can then be left out: no flush to disk, no rename).
bool file_holds(const std::filesystem::path& path, const std::string& bytes);

// Whether a file name has the shape of write_file_atomic's temporary files.
bool is_atomic_temp_name(const std::string& filename);

// Deletes the temporary files that write_file_atomic left in `dir` when a
// process was killed mid-save, if they are older than `min_age` (a younger
// one may belong to a save running right now). Returns how many went.
size_t remove_stale_temp_files(const std::filesystem::path& dir,
                               std::chrono::seconds min_age = std::chrono::seconds(60));

// The working directory's file of the same name as `path`, when it is a
// regular file and another file than `path` itself.
std::optional<std::filesystem::path> working_dir_fallback(const std::filesystem::path& path);

// Copies a file that could not be used to "<name>.broken-<timestamp>" beside
// it and returns the copy's path (nullopt when the copy failed).
std::optional<std::filesystem::path> keep_backup_copy(const std::filesystem::path& path);

}  // namespace tavrix
