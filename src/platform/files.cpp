/*
 * Reads whole files, replaces them through a temporary sibling and a rename, and sets unusable
 * files aside under a time-stamped name. Both system-specific writers follow one order: write the
 * temporary file, flush it, close it, then rename it over the target. The temporary name they
 * build and the pattern that the stale-file cleanup looks for must stay in step, and so must the
 * ".broken-" names and the search for an earlier copy. Failures come back as values (a status, an
 * error text or nullopt), with std::error_code taking the place of filesystem exceptions in most
 * calls.
 */
#include "platform/files.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tavrix {

namespace fs = std::filesystem;

#ifdef _WIN32

std::wstring utf8_to_wide(std::string_view text) {
  // The conversion call treats a length of zero as an error, so empty text returns before it.
  if (text.empty()) return {};
  // The first call, given no buffer, only counts UTF-16 units; the second fills a string of that
  // size. With an explicit length the count includes no terminator: the two bytes of "Я" give n =
  // 1.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string wide_to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

std::string windows_error_text(unsigned long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through the buffer
  // argument, hence the cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1
  // alone, since no arguments are passed for them.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text = n && buf ? std::wstring(buf, n) : std::wstring();
  if (buf) LocalFree(buf);
  // System messages usually end in a full stop and a line break. Trimming lets the code follow
  // directly: "Access is denied.\r\n" becomes "Access is denied (5)".
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.pop_back();
  if (text.empty()) return "ошибка Windows " + std::to_string(code);
  return wide_to_utf8(text) + " (" + std::to_string(code) + ")";
}

fs::path path_from_utf8(std::string_view text) { return fs::path(utf8_to_wide(text)); }

std::string path_to_utf8(const fs::path& path) { return wide_to_utf8(path.native()); }

#else

fs::path path_from_utf8(std::string_view text) { return fs::path(std::string(text)); }

std::string path_to_utf8(const fs::path& path) { return path.string(); }

#endif

ReadResult read_file(const fs::path& path) {
  ReadResult r;
  std::error_code ec;
  const auto st = fs::status(path, ec);
  // Absence may show as an error code or as a not-found status; both mean Missing. Any other
  // error, such as a parent folder without access, keeps the initial Failed status and carries its
  // text.
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory) {
      r.error = ec.message();
      return r;
    }
    r.status = ReadStatus::Missing;
    return r;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    r.error = std::strerror(errno);
    return r;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  // An empty file sets failbit on ss, not on the input stream, so it still reads as Ok with no
  // bytes.
  if (in.bad()) {
    r.error = "read error";
    return r;
  }
  r.bytes = ss.str();
  r.status = ReadStatus::Ok;
  return r;
}

bool file_holds(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  // The size check spares reading a file that cannot match: 10 bytes on disk against 12 in memory
  // is false at once.
  if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) != bytes.size() || ec) return false;
  const ReadResult r = read_file(path);
  return r.status == ReadStatus::Ok && r.bytes == bytes;
}

#ifdef _WIN32

std::optional<std::string> write_file_atomic(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(GetCurrentProcessId()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return windows_error_text(GetLastError());
  // Captures h by reference, so a handle already marked invalid is not closed twice. The close
  // comes before the deletion because the file was opened without any sharing.
  auto fail = [&](DWORD err) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    DeleteFileW(tmp.c_str());
    return std::optional<std::string>(windows_error_text(err));
  };
  size_t off = 0;
  while (off < bytes.size()) {
    // WriteFile counts in 32 bits, so large data goes in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three writes.
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - off, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + off, chunk, &written, nullptr)) return fail(GetLastError());
    off += written;
  }
  if (!FlushFileBuffers(h)) return fail(GetLastError());
  if (!CloseHandle(h)) {
    h = INVALID_HANDLE_VALUE;
    return fail(GetLastError());
  }
  h = INVALID_HANDLE_VALUE;
  // A file that another program holds open without sharing its deletion (an
  // editor, a virus scanner, a backup tool) cannot be replaced until it lets
  // go: try again for a few seconds.
  DWORD err = 0;
  // Fifty attempts with 100 ms pauses wait about five seconds in all. Errors other than a denied
  // access or a lock end the loop at once.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      return std::nullopt;
    err = GetLastError();
    // A folder where the file belongs does not go away by waiting; it reads
    // as such, not as a refusal.
    if (std::error_code ec; err == ERROR_ACCESS_DENIED && fs::is_directory(path, ec)) {
      DeleteFileW(tmp.c_str());
      return std::optional<std::string>(std::strerror(EISDIR));
    }
    if (err != ERROR_ACCESS_DENIED && err != ERROR_SHARING_VIOLATION && err != ERROR_LOCK_VIOLATION) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return fail(err);
}

#else

std::optional<std::string> write_file_atomic(const fs::path& path, const std::string& bytes) {
  fs::path tmp = path;
  tmp += ".tmp-" + std::to_string(::getpid()) + "-" +
         std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
  // Only the owner has access while the data is written; a file that replaces nothing keeps this
  // mode.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::string(std::strerror(errno));
  // Takes the error as a value, since close and unlink may overwrite errno.
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::optional<std::string>(std::strerror(err));
  };
  size_t off = 0;
  while (off < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
    if (n < 0) {
      // A signal that interrupts the call before any byte is written just repeats it; a short
      // write moves off forward and the loop sends the rest.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    off += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the final name on
  // incomplete contents.
  if (::fsync(fd) != 0) return fail(errno);
  // Keep the permissions of the file being replaced, if any.
  struct stat st {};
  // The mask drops the file type and keeps the mode bits: 0100644 becomes 0644. Setting them
  // before the rename means the new file appears with them already in place.
  if (::stat(path.c_str(), &st) == 0) ::fchmod(fd, st.st_mode & 07777);
  if (::close(fd) != 0) {
    // The descriptor must not be closed again after a failed close, so fail is not used here;
    // errno is saved before unlink can change it.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::string(std::strerror(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::string(std::strerror(err));
  }
  // The rename lives in the folder's entry list: flush that too, or a power
  // cut may bring back the old file (or none) after a save reported success.
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The new file is in place either way, so a folder that cannot be synced
  // (some file systems refuse) does not turn the save into a failure.
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return std::nullopt;
}

#endif

// For "a.json.tmp-412-9987" the tag is at 6, the rest is "412-9987" and its dash is at 3. Both
// numbers need at least one digit, a second dash fails the digit check, and a name that starts
// with the tag is refused.
bool is_atomic_temp_name(const std::string& name) {
  const size_t tag = name.rfind(".tmp-");
  if (tag == std::string::npos || tag == 0) return false;
  const std::string rest = name.substr(tag + 5);
  const size_t dash = rest.find('-');
  if (dash == std::string::npos || dash == 0 || dash + 1 == rest.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  return true;
}

size_t remove_stale_temp_files(const fs::path& dir, std::chrono::seconds min_age) {
  size_t removed = 0;
  std::error_code ec;
  const auto now = fs::file_time_type::clock::now();
  // An error in ec ends the walk, while e below concerns one entry and only skips it. Subfolders
  // are not entered.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!is_atomic_temp_name(path_to_utf8(it->path().filename()))) continue;
    std::error_code e;
    // is_regular_file follows links, so links need a test of their own.
    if (!it->is_regular_file(e) || it->is_symlink(e)) continue;
    const auto written = it->last_write_time(e);
    // With a minimum of 60 seconds, a file written 45 seconds ago stays and one of exactly 60
    // goes. A time in the future gives a negative age and stays too.
    if (e || now - written < min_age) continue;
    if (fs::remove(it->path(), e)) ++removed;
  }
  return removed;
}

std::optional<fs::path> working_dir_fallback(const fs::path& path) {
  std::error_code ec;
  const fs::path alt = fs::current_path(ec) / path.filename();
  if (ec || !fs::is_regular_file(alt, ec)) return std::nullopt;
  // A bare file name already refers to the working directory, so both absolute paths agree and
  // there is no fallback to offer.
  if (fs::absolute(alt, ec) == fs::absolute(path, ec)) return std::nullopt;
  return alt;
}

namespace {

fs::path broken_name(const fs::path& path) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &now);
#else
  localtime_r(&now, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  fs::path copy = path;
  copy += std::string(".broken-") + stamp;
  std::error_code ec;
  // symlink_status does not follow links, so even a dangling link counts as a taken name. Within
  // the same second the suffixes "-1", "-2" and so on are tried.
  for (int n = 1; fs::exists(fs::symlink_status(copy, ec)); ++n) {
    copy = path;
    copy += std::string(".broken-") + stamp + "-" + std::to_string(n);
  }
  return copy;
}

}  // namespace

std::optional<fs::path> keep_backup_copy(const fs::path& path) {
  const fs::path copy = broken_name(path);
  std::error_code ec;
  fs::copy_file(path, copy, ec);
  if (ec) {
    fs::remove(copy, ec);
    return std::nullopt;
  }
  // The result is ignored: the copy is returned even if its permissions could not be tightened.
  make_private(copy);
  return copy;
}

// Matches by name prefix and exact contents, without reading the time stamp. With several equal
// copies, the first one in directory order is returned.
std::optional<fs::path> find_backup_copy(const fs::path& path, const std::string& bytes) {
  const std::string prefix = path_to_utf8(path.filename()) + ".broken-";
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (path_to_utf8(it->path().filename()).rfind(prefix, 0) != 0) continue;
    std::error_code e;
    if (it->is_symlink(e) || !it->is_regular_file(e)) continue;
    if (file_holds(it->path(), bytes)) return it->path();
  }
  return std::nullopt;
}

// After success nothing is left under the original name; on failure the file stays where it was.
std::optional<fs::path> move_aside(const fs::path& path) {
  const fs::path aside = broken_name(path);
  std::error_code ec;
  fs::rename(path, aside, ec);
  if (ec) return std::nullopt;
  make_private(aside);
  return aside;
}

bool make_private(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec) return false;
  using fs::perms;
  const perms want = fs::is_directory(st) ? perms::owner_all : (perms::owner_read | perms::owner_write);
#ifdef _WIN32
  // Only the read-only attribute maps onto these bits: nothing to tighten.
  (void)want;
  return true;
#else
  // Compares the full mode, special bits included, and makes no change when it already fits.
  // Otherwise the mode is replaced, not just narrowed: 0644 becomes 0600, and so does 0400.
  if ((st.permissions() & perms::mask) == want) return true;
  fs::permissions(path, want, fs::perm_options::replace, ec);
  return !ec;
#endif
}

}  // namespace tavrix
