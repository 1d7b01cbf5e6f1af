// The command lines an installation run sends to a server besides the
// download (the installer's own, the scripts that end it or read what is
// left of it), and the readings of their answers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package_lifecycle/installer_dialogue.h"

namespace tavrix {

// The installer's command line. The sudo password is not part of it: sudo
// reads it from the session's terminal. With `lock_wait_s` > 0 the first
// apt-get step waits that long for a dpkg lock that another process holds.
// With a `run_token` the installer runs in a process group of its own, the
// terminal's foreground one, every process of it carries the token in its
// environment, and a signal that stops a step ends the whole line.
std::string installer_command(std::string_view remote_deb, bool need_sudo, int lock_wait_s = 0,
                              std::string_view run_token = {});

// The environment variable that marks the installer's processes.
inline constexpr const char* kInstallerRunVariable = "TAVRIX_INSTALL_RUN";
// A fresh random token for installer_command (16 hex digits).
std::string fresh_run_token();

// Root scripts for the server, about the processes that carry `run_token`:
// send `signal` (INT, TERM, KILL) to them and the process groups they lead,
// wait up to `wait_s` for them to end, and print those left ("PID NAME"
// lines); print those left ("P PID NAME") and who holds dpkg's lock
// ("L PID NAME", "L free", or "L unknown" when fuser is missing).
std::string installer_signal_script(std::string_view run_token, const char* signal, int wait_s);
std::string installer_state_script(std::string_view run_token);

struct InstallerState {
  std::vector<std::string> left;          // "PID NAME" of the installer's processes
  std::vector<std::string> lock_holders;  // "PID NAME" of those who hold dpkg's lock
  bool lock_known = true;
};
InstallerState parse_installer_state(std::string_view output);
// "PID NAME" lines as "NAME (PID), NAME (PID)".
std::string process_list_text(const std::vector<std::string>& pid_comm_lines);

// The folder that `mktemp -d` printed, when it is one we can quote and
// remove safely (an absolute path of plain characters); else "".
std::string private_folder_from(std::string_view mktemp_output);

// {'__APT_RC__': 0, '__FIX_RC__': 0, '__CFG_RC__': —}: the three steps in
// their order, "—" for a step whose code never came; other entries after them.
std::string format_codes(const CodesMap& codes);

// The server's architecture from what its query printed: trimmed, lower-case.
std::string server_architecture(std::string_view arch_output);

// Whether a package file named `file_name` cannot suit a server whose
// architecture query printed `server_arch_output`.
bool arch_mismatch(std::string_view server_arch_output, std::string_view file_name);

// Whether the installed version proves the installation: dpkg reports the
// package fully installed ("install ok installed") and its version equals
// the expected one in Debian's order.
bool installation_verified(const std::string& expected, const std::string& dpkg_status,
                           const std::string& installed_version);

}  // namespace tavrix
