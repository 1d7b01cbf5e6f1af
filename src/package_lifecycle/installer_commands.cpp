#include "package_lifecycle/installer_commands.h"

#include <QString>
#include <algorithm>
#include <random>

#include "platform/text.h"
#include "remote/probe.h"
#include "remote/shell_quote.h"

namespace tavrix {

namespace {

constexpr const char* kNoValue = "—";

std::string lower(std::string_view text) { return to_std(to_q(text).toLower()); }

}  // namespace

namespace {
// Perl (essential on Debian and Ubuntu) makes the process group; the
// terminal's foreground group can be changed from outside it only with
// SIGTTOU ignored, which the installer must not inherit.
constexpr const char* kOwnProcessGroup =
    "setpgid(0, 0); if (-t STDIN) { $SIG{TTOU} = \"IGNORE\"; tcsetpgrp(0, getpgrp()); "
    "$SIG{TTOU} = \"DEFAULT\"; } exec @ARGV or die \"$ARGV[0]: $!\\n\"";
}  // namespace

std::string installer_command(std::string_view remote_deb, bool need_sudo, int lock_wait_s,
                              std::string_view run_token) {
  // Only the first step waits for a lock another process holds: once it
  // gave up, the later steps fail at once instead of waiting again.
  const std::string lock =
      lock_wait_s > 0 ? " -o DPkg::Lock::Timeout=" + std::to_string(lock_wait_s) : std::string();
  std::string inner = "export DEBIAN_FRONTEND=readline";
  // A stopped step ends the line: the next one never starts.
  if (!run_token.empty()) inner += "; trap 'exit 130' INT TERM HUP";
  inner += "; apt-get install -y" + lock + " " + shell_word(remote_deb) +
           "; echo __APT_RC__:$?; apt-get -f install -y; echo __FIX_RC__:$?; dpkg --configure -a; "
           "echo __CFG_RC__:$?";
  // A process group of its own on the server, ended as a whole by a stop.
  // It stays in the terminal's session as the terminal's foreground group:
  // debconf's readline frontend needs the terminal as its controlling one
  // (which setsid would take away), and the terminal's Ctrl-C and hang-up
  // reach the installer. Every process of it carries the mark from its
  // start, also those that leave its group or session (apt runs dpkg on a
  // terminal of its own): a stop finds them all by it.
  const std::string runner =
      run_token.empty() ? "bash -c "
                        : "perl -MPOSIX -e " + shell_word(kOwnProcessGroup) + " env " +
                              std::string(kInstallerRunVariable) + "=" + shell_word(run_token) +
                              " bash -c ";
  return (need_sudo ? "sudo -S " : "") + runner + shell_word(inner);
}


std::string fresh_run_token() {
  std::random_device rd;
  std::string token;
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) token += kHex[rd() % 16];
  return token;
}

std::string installer_processes_script(std::string_view run_token) {
  return "t=" + std::string(run_token) +
         "\n"
         "run_pids() { grep -lsxz -- \"" + kInstallerRunVariable +
         "=$t\" /proc/[0-9]*/environ 2>/dev/null | sed -e 's#^/proc/##' -e 's#/environ$##'; }\n";
}

std::string installer_signal_script(std::string_view run_token, const char* signal, int wait_s) {
  return installer_processes_script(run_token) +
         "sig=" + signal + "\n"
         "p=$(run_pids)\n"
         "if [ -n \"$p\" ]; then\n"
         // Whole process groups, but only those that one of the installer's
         // own processes leads.
         "  for g in $(ps -o pgid= -p \"$(echo $p | tr ' ' ,)\" 2>/dev/null | sort -u); do\n"
         "    grep -qsxz -- \"" + kInstallerRunVariable + "=$t\" /proc/$g/environ && kill -s $sig -- -$g 2>/dev/null\n"
         "  done\n"
         "  kill -s $sig $p 2>/dev/null\n"
         "fi\n"
         "i=0\n"
         "while [ -n \"$(run_pids)\" ] && [ $i -lt " + std::to_string(std::max(1, wait_s) * 10) +
         " ]; do sleep 0.1; i=$((i+1)); done\n"
         "for q in $(run_pids); do echo \"$q $(cat /proc/$q/comm 2>/dev/null)\"; done\n"
         "exit 0\n";
}

std::string installer_state_script(std::string_view run_token) {
  return installer_processes_script(run_token) +
         "for q in $(run_pids); do echo \"P $q $(cat /proc/$q/comm 2>/dev/null)\"; done\n"
         "if command -v fuser >/dev/null 2>&1; then\n"
         "  h=$(fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock 2>/dev/null)\n"
         "  if [ -n \"$h\" ]; then for q in $h; do echo \"L $q $(cat /proc/$q/comm 2>/dev/null)\"; done\n"
         "  else echo \"L free\"; fi\n"
         "else echo \"L unknown\"; fi\n"
         "exit 0\n";
}

InstallerState parse_installer_state(std::string_view output) {
  InstallerState st;
  bool lock_seen = false;
  size_t from = 0;
  while (from < output.size()) {
    size_t nl = output.find('\n', from);
    if (nl == std::string_view::npos) nl = output.size();
    const std::string line = trim(output.substr(from, nl - from));
    from = nl + 1;
    if (line.rfind("P ", 0) == 0) {
      st.left.push_back(trim(line.substr(2)));
    } else if (line == "L free") {
      lock_seen = true;
    } else if (line == "L unknown") {
      lock_seen = true;
      st.lock_known = false;
    } else if (line.rfind("L ", 0) == 0) {
      lock_seen = true;
      st.lock_holders.push_back(trim(line.substr(2)));
    }
  }
  if (!lock_seen) st.lock_known = false;
  return st;
}

std::string process_list_text(const std::vector<std::string>& pid_comm_lines) {
  // "4242 dpkg" -> "dpkg (4242)"
  std::string out;
  for (const std::string& l : pid_comm_lines) {
    const std::string t = trim(l);
    if (t.empty()) continue;
    const size_t sp = t.find(' ');
    const std::string pid = t.substr(0, sp);
    const std::string name = sp == std::string::npos ? std::string() : trim(t.substr(sp + 1));
    if (!out.empty()) out += ", ";
    out += name.empty() ? pid : name + " (" + pid + ")";
  }
  return out;
}

std::string private_folder_from(std::string_view mktemp_output) {
  const std::string path = trim(mktemp_output);
  if (path.size() < 2 || path[0] != '/' || path.find("..") != std::string::npos) return {};
  for (char c : path)
    if (!shell_plain_char(c)) return {};
  return path;
}

std::string format_codes(const CodesMap& codes) {
  // Every step of the installer is named, "—" for one whose code never came
  // (it did not run, or the run was cut short before it ended).
  std::vector<std::pair<std::string, std::string>> shown;
  for (const char* m : {kAptStatusMarker, kFixStatusMarker, kConfigureStatusMarker})
    shown.emplace_back(m, kNoValue);
  for (const auto& entry : codes) {
    auto it = std::find_if(shown.begin(), shown.end(),
                           [&](const auto& e) { return e.first == entry.first; });
    if (it == shown.end()) shown.emplace_back(entry.first, std::to_string(entry.second));
    else it->second = std::to_string(entry.second);
  }
  std::string out = "{";
  for (size_t i = 0; i < shown.size(); ++i) {
    if (i) out += ", ";
    out += "'" + shown[i].first + "': " + shown[i].second;
  }
  return out + "}";
}

std::string server_architecture(std::string_view arch_output) { return lower(trim(arch_output)); }

bool arch_mismatch(std::string_view server_arch_output, std::string_view file_name) {
  const std::string arch = server_architecture(server_arch_output);
  const std::string name = lower(file_name);
  auto names = [&](const char* a, const char* b) {
    return name.find(a) != std::string::npos || name.find(b) != std::string::npos;
  };
  if (arch == "amd64" || arch == "x86_64") return names("arm64", "aarch64");
  if (arch == "arm64" || arch == "aarch64") return names("amd64", "x86_64");
  return false;
}

bool installation_verified(const std::string& expected, const std::string& dpkg_status,
                           const std::string& installed_version) {
  PackageStatus st{dpkg_status, installed_version};
  return st.fully_installed() && same_package_version(expected, installed_version);
}

}  // namespace tavrix
