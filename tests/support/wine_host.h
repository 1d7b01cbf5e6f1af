// Under Wine the Windows tests use this machine's own programs: the SSH
// stand-in server, openssl, kill. Wine starts a Linux executable named by
// its Unix path and maps drive Z: onto the Unix root, but it reports neither
// the end nor the exit status of such a process; run() therefore has the
// command write its status to a file and waits for that file.
//
// Process groups started here are listed in the folder that the Wine wrapper
// of the test run names in TAVRIX_WINE_SESSION; the wrapper kills every group
// still listed when the test process ends, however it ended.
#pragma once

#ifdef _WIN32
namespace tavrix::test {
// Whether this Windows program runs under Wine rather than on Windows.
bool under_wine();
}  // namespace tavrix::test

#include <chrono>
#include <filesystem>
#include <string>

namespace tavrix::test::host {

// "Z:\work\x" -> "/work/x" (a path already in Unix form is kept).
std::string unix_path(const std::filesystem::path& p);
// "/work/x" -> "Z:/work/x".
std::filesystem::path windows_path(const std::string& unix_path);
// The word quoted for sh.
std::string sh_quote(const std::string& word);

// Runs `command` with /bin/sh on this machine and returns its exit status,
// or -1 when it did not end within `timeout` (it is then left running).
int run(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// What `command` prints on standard output ("" when it did not end in time).
std::string output_of(const std::string& command, std::chrono::milliseconds timeout = std::chrono::seconds(120));

// Whether the tests run as root here (the stand-in's sandbox needs root or
// unprivileged user namespaces).
bool is_root();

// Records a process group for the wrapper's final clean-up, and removes it
// again once it has been stopped.
void remember_group(int pgid);
void forget_group(int pgid);

}  // namespace tavrix::test::host

#endif
