#include "test_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <openssl/sha.h>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>

#include <chrono>

#include "wine_host.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <vector>

namespace tavrix::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  const fs::path base = fs::path(TAVRIX_TEST_BINARY_DIR) / "scratch";
  fs::create_directories(base);
  std::random_device rd;
  for (;;) {
    path_ = base / ("t" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::error_code ec;
    // create_directory returns false for a name that already exists, so a collision draws another
    // number instead of sharing the folder.
    if (fs::create_directory(path_, ec)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may have taken away the owner's write permission, which would keep remove_all from
  // deleting the entries.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

CaptureStdout::CaptureStdout() {
  static int n = 0;
  file_ = fs::path(TAVRIX_TEST_BINARY_DIR) / "scratch" /
          ("stdout-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
  fs::create_directories(file_.parent_path());
  // Text buffered before the capture must go to the old stdout; flushed after the dup2 it would
  // land in the file.
  std::fflush(stdout);
  saved_ = ::dup(1);
#ifdef _WIN32
  const int fd = ::_wopen(file_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
  const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
#endif
  ::dup2(fd, 1);
  ::close(fd);
}

CaptureStdout::~CaptureStdout() {
  // Flushes while descriptor 1 still points at the file, so captured text does not spill onto the
  // restored stdout.
  std::fflush(stdout);
  ::dup2(saved_, 1);
  ::close(saved_);
  std::error_code ec;
  fs::remove(file_, ec);
}

std::string CaptureStdout::text() {
  // Output still in stdio's buffer is not in the file yet. The file is read through a separate
  // stream, so capturing goes on and a later call returns everything from the start again.
  std::fflush(stdout);
  return slurp(file_);
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : md) {
    // High half first: byte 0xA3 gives "a3", and the 32 bytes give 64 characters.
    out += hex[c >> 4];
    out += hex[c & 0xF];
  }
  return out;
}

std::string marking_program(size_t size) {
#ifdef _WIN32
  std::string p = slurp(TAVRIX_TEST_MARKER_EXE);
  if (p.size() < 2 || p[0] != 'M' || p[1] != 'Z') throw std::runtime_error("no marker program at " TAVRIX_TEST_MARKER_EXE);
  // Zero bytes appended after the program's own content only make up the length; a marker already
  // longer than `size` is returned whole.
  if (p.size() < size) p.append(size - p.size(), '\0');
  return p;
#else
  std::string p = "#!/bin/sh\necho started > \"$0.started\"\nexit 0\n#";
  // The script ends in "#", so the filler is a comment. For size 100, its 46 bytes, 53 x's and the
  // final newline make exactly 100; `size` must be at least 47, because the subtraction is
  // unsigned.
  p.append(size - p.size() - 1, 'x');
  p += '\n';
  return p;
#endif
}

std::string utf8_of(const fs::path& p) {
  // u8string gives UTF-8 on every platform, whereas string() on Windows depends on the code page.
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

std::string old_program() { return "#!/bin/sh\necho old\n"; }

std::string program_file_name() {
#ifdef _WIN32
  return "tavrix.exe";
#else
  return "tavrix";
#endif
}

ScopedCwd::ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(old_, ec);
}

#ifndef _WIN32
namespace {

// Runs a command without a shell; its exit status, or -1.
int run(std::vector<std::string> argv) {
  // The pointers refer to the strings in `argv`, which is a by-value copy and outlives the exec
  // call.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry `status` would be read before the child has
  // ended.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that cannot be executed shows up as 127 from the child's _exit; death by a signal
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ReadOnlyDir::ReadOnlyDir(const fs::path& dir) : dir_(dir) {
  std::error_code ec;
  // Root is not held back by mode bits, so only the immutable attribute makes the folder refuse
  // writes for it.
  if (::geteuid() == 0) {
    if (run({"chattr", "+i", dir.string()}) != 0) {
      why_ = "running as root, and chattr +i failed on " + dir.string() +
             " (no chattr, a file system without the immutable attribute, or no CAP_LINUX_IMMUTABLE)";
      return;
    }
    immutable_ = true;
  } else {
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                             fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace, ec);
  }
  // Whatever was done, it must really refuse a new file.
  const fs::path probe = dir / ".probe";
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  // Success here means the folder is not read-only, whatever the steps above reported; the reason
  // is set and the destructor still undoes the change.
  if (fd >= 0) {
    ::close(fd);
    ::unlink(probe.c_str());
    why_ = "a new file could still be made in " + dir.string();
  }
}

ReadOnlyDir::~ReadOnlyDir() {
  // The attribute goes first, since an immutable folder refuses the chmod below. This must also
  // run before an enclosing TempDir is destroyed, or the folder could not be removed.
  if (immutable_) run({"chattr", "-i", dir_.string()});
  std::error_code ec;
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
}

#else

// Under Wine a file operation of the Windows program is one of the host's,
// so the host's means make the folder refuse writes: chattr +i for root,
// mode 0555 for another user, each through the host's shell. A Windows
// machine has no such host; the tests that need the folder skip there.
ReadOnlyDir::ReadOnlyDir(const fs::path& dir) : dir_(dir) {
  if (!under_wine()) {
    why_ = "no read-only folder for this test on Windows: the test support makes one with the host's chattr "
           "or chmod under Wine, and outside Wine there is no such host";
    return;
  }
  try {
    host_dir_ = host::unix_path(dir);
    const std::string quoted = host::sh_quote(host_dir_);
    if (host::is_root()) {
      if (host::run("chattr +i " + quoted + " >/dev/null 2>&1", std::chrono::seconds(30)) != 0) {
        why_ = "running as root, and chattr +i failed on the host on " + host_dir_ +
               " (no chattr, a file system without the immutable attribute, or no CAP_LINUX_IMMUTABLE)";
        return;
      }
      immutable_ = true;
    } else {
      // The exit status is not checked here; the probe below decides whether the mode took effect.
      host::run("chmod 0555 " + quoted + " >/dev/null 2>&1", std::chrono::seconds(30));
      restore_mode_ = true;
    }
  } catch (const std::exception& e) {
    why_ = std::string("cannot reach the host from Wine: ") + e.what();
    return;
  }
  // Whatever was done, it must really refuse a new file, seen from Windows.
  const fs::path probe = dir / ".probe";
  const int fd = ::_wopen(probe.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd >= 0) {
    ::_close(fd);
    ::_wunlink(probe.c_str());
    why_ = "a new file could still be made in " + dir.string();
  }
}

ReadOnlyDir::~ReadOnlyDir() {
  // Neither flag is set when the constructor gave up early, and then `host_dir_` may be empty and
  // there is nothing to undo.
  if (!immutable_ && !restore_mode_) return;
  const std::string quoted = host::sh_quote(host_dir_);
  try {
    if (immutable_) host::run("chattr -i " + quoted + " >/dev/null 2>&1", std::chrono::seconds(30));
    host::run("chmod u+rwx " + quoted + " >/dev/null 2>&1", std::chrono::seconds(30));
  } catch (const std::exception&) {
    // The host is gone: nothing is left to restore from here.
  }
}

#endif

}  // namespace tavrix::test
