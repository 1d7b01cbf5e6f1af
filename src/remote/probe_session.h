// The probe's one remote shell: every read of the probe (package query,
// configuration through sudo, internet test, then the server's health) runs
// in a single shell on a single channel. The shell prints a mark after each
// read, with the read's exit status; the marks carry a random token made for
// this probe, which no read's output can hold, so the answer splits back
// into the reads' own outputs and statuses, each then taken as its own
// command's answer would be.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "core/registry.h"
#include "platform/ssh_client.h"
#include "remote/health.h"
#include "remote/probe.h"

namespace tavrix {

// The reads, in the order the shell runs them.
enum class ProbePart { Package = 1, Config, Internet, Service, Disk, Clock, Uptime };
inline constexpr int kProbePartCount = 7;

// What one read may send back and how long it may take, however steadily
// its output comes (a read that sends nothing waits the probe's wait).
struct ProbePartBounds {
  std::size_t max_bytes;
  std::chrono::seconds deadline;
};
ProbePartBounds probe_part_bounds(ProbePart part);

struct ProbeScript {
  std::string command;            // the shell's command line: the script, no secret in it
  std::string input;              // its standard input: the password for sudo -S, or nothing
  std::vector<ProbePart> parts;   // the reads it runs, in order
};
// `token`: fresh_probe_token(). `read_config`: false leaves the
// configuration read out (sudo refused this password before, so it is not
// offered again). With sudo (uses_sudo) the read runs through "sudo -S" with
// the program's prompt mark, the password its only input.
ProbeScript probe_script(const std::string& token, const std::string& login, const std::string& password,
                         bool read_config, const std::string& internet_host);
// "tavrix-probe-" and 32 random hex digits.
std::string fresh_probe_token();

// One read's answer as the marks cut it out.
struct ProbePartAnswer {
  bool ended = false;  // its mark came
  std::string out;     // what it printed, as bytes
  int status = -1;     // its exit status, as the shell told it
  std::chrono::system_clock::time_point arrived{};  // when its mark came
};

// The shell's answer.
struct ProbeAnswer {
  std::array<ProbePartAnswer, kProbePartCount + 1> parts{};  // by ProbePart; [0] unused
  std::vector<ProbePart> asked;  // the reads the script ran
  std::string err;               // the shell's error output (sudo's prompts and words)
  int status = -1;               // the channel's exit status; -1: none reported
  // A read that broke off (a wait or a bound ran out, the channel broke)
  // and the read it broke off in; the reads after it never came.
  std::exception_ptr failure;
  std::optional<ProbePart> failed_in;
  // Half the time one round trip takes, to place the server's clock.
  std::chrono::milliseconds one_way{0};
  ProbePartAnswer& at(ProbePart p) { return parts[static_cast<int>(p)]; }
  const ProbePartAnswer& at(ProbePart p) const { return parts[static_cast<int>(p)]; }
};

// Cuts the output into the reads' answers as it grows, and holds each read
// to its bounds while it runs.
class ProbeAnswerSplitter {
 public:
  ProbeAnswerSplitter(std::string token, std::vector<ProbePart> parts);
  // `out`: everything the shell printed so far. Throws SshTimeout or
  // SshError when the running read passed its deadline or size.
  void feed(const std::string& out, ProbeAnswer& answer);
  // The read running now; nullopt once every mark came.
  std::optional<ProbePart> running() const;

 private:
  std::string token_;
  std::vector<ProbePart> parts_;
  std::size_t next_ = 0;           // index into parts_ of the running read
  bool started_ = false;           // the shell's first mark came
  std::size_t part_begin_ = 0;     // where the running read's output starts
  std::size_t scanned_ = 0;        // output already looked at for a mark
  std::chrono::steady_clock::time_point part_started_;
};

// The probe's findings.
struct ProbeReadings {
  PackageStatus package;
  std::string inn;       // as the status entry shows it ("—", the sudo refusal's words)
  bool internet = false;
  ServiceHealth health;
};

// Reads the answer as the separate commands' answers were read, in their
// order: a read that did not end whole fails the probe with its reason
// (IncompleteAnswer), a read that broke off rethrows its failure. The
// health never fails the probe: what could not be read is said in its
// failures. `sudo_refused`: set when sudo turned the password down.
ProbeReadings read_probe_answer(const ProbeAnswer& answer, bool* sudo_refused);

// Runs the probe's shell on `c` and reads its answer. Every wait for data
// is bounded by `wait_s`.
ProbeReadings run_probe_session(SshConnection& c, const ConnParams& p, int wait_s,
                                const std::string& internet_host);

}  // namespace tavrix
