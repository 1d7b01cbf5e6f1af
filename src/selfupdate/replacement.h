// Replacing the running executable: the files beside it, the checks a
// download must pass before anything runs it, and the updater script that
// moves it into place once the program has ended.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrix {

// A smaller download is an error page or a truncated file, never the program.
inline constexpr std::uint64_t kMinUpdateBytes = 1048576;
inline constexpr size_t kUpdateChunkBytes = 65536;
// The download may exceed the manifest's `size` by this much; without a
// usable `size` it may be at most kUpdateMaxBytes.
inline constexpr std::uint64_t kUpdateSizeMargin = 1048576;
inline constexpr std::uint64_t kUpdateMaxBytes = 256ull * 1048576;
// The whole download, however slowly it keeps moving.
inline constexpr int kUpdateDownloadDeadlineS = 1800;

// {exe}.new and {exe}.update.sh ({exe}.update.bat on Windows).
std::filesystem::path update_download_path(const std::filesystem::path& exe);
std::filesystem::path updater_script_path(const std::filesystem::path& exe);

// The updater scripts, byte for byte: the batch file (CR LF lines) and the
// POSIX shell script (LF lines). Both take the target and the new file as
// their two arguments and quote every use of them.
std::string windows_updater_script();
std::string posix_updater_script();
// The one this platform runs.
std::string updater_script();

// The SHA-256 digest of a file as 64 lower-case hexadecimal digits. Throws
// std::runtime_error when the file cannot be read.
std::string sha256_file(const std::filesystem::path& file);

// Runs every check a download must pass before it may replace the program:
// its size, on Windows its "MZ" start, and its digest against `expected`
// (64 lower-case hexadecimal digits). Returns the failure's text, or nothing
// when the file may be used.
std::optional<std::string> check_download(const std::filesystem::path& file,
                                          const std::string& expected_sha256);

// Starts the updater script detached from the program, so that it outlives
// it: on Windows cmd /c without a console and without inherited handles,
// elsewhere /bin/sh in a session of its own with its output discarded.
// Returns the failure's text, or nothing once it runs.
std::optional<std::string> start_updater(const std::filesystem::path& script,
                                         const std::filesystem::path& exe,
                                         const std::filesystem::path& new_file);

}  // namespace tavrix
