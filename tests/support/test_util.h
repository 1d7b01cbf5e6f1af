// Small helpers shared by the suites: temporary folders, file contents,
// capturing what the program writes to the console.
#pragma once

#include <filesystem>
#include <string>

namespace tavrix::test {

// A fresh folder under the build tree's scratch area, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string slurp(const std::filesystem::path& p);
void spit(const std::filesystem::path& p, const std::string& bytes);

// Redirects standard output (file descriptor 1) while alive; text() returns
// what was written so far.
class CaptureStdout {
 public:
  CaptureStdout();
  ~CaptureStdout();
  std::string text();

 private:
  int saved_ = -1;
  std::filesystem::path file_;
};

// The SHA-256 digest of the bytes in lower-case hex, computed here on its own
// so tests do not check the program with its own code.
std::string sha256_hex(const std::string& bytes);

// A program that, once started, leaves "<its own path>.started" beside itself
// and ends, padded (past where it ends) to at least `size` bytes: a shell
// script here, a real .exe on Windows (the updater starts it, and the
// download's check wants an executable there).
std::string marking_program(size_t size);
// The bytes of the program before an update.
std::string old_program();
// The program's file name as the platform has it ("tavrix", "tavrix.exe").
std::string program_file_name();

// The path in UTF-8, as the program's settings and texts hold paths.
std::string utf8_of(const std::filesystem::path& p);

// Changes the working directory while alive.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::filesystem::path& dir);
  ~ScopedCwd();

 private:
  std::filesystem::path old_;
};

// Makes a folder refuse every new file and rename while alive, also for
// root: mode 0555 for another user, the immutable attribute (chattr +i) for
// root; under Wine both on the host, through its shell. ok() is false, with
// why(), where neither takes hold here (and on a Windows machine).
class ReadOnlyDir {
 public:
  explicit ReadOnlyDir(const std::filesystem::path& dir);
  ~ReadOnlyDir();
  ReadOnlyDir(const ReadOnlyDir&) = delete;
  ReadOnlyDir& operator=(const ReadOnlyDir&) = delete;
  bool ok() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 private:
  std::filesystem::path dir_;
  bool immutable_ = false;
#ifdef _WIN32
  bool restore_mode_ = false;
  std::string host_dir_;  // the folder's path on the Wine host
#endif
  std::string why_;
};

}  // namespace tavrix::test
