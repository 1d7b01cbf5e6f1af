// The probe shell's answer as a server sends it, in pieces of any size:
// cutting it into reads and reading them never crashes, every read's output
// is a piece of what came, and a failure is one of the probe's own.
#include <string>

#include "fuzz_util.h"
#include "platform/ssh_client.h"
#include "remote/health.h"
#include "remote/probe_session.h"

using namespace tavrix;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // First byte: the size of the pieces; second: the shell's exit status.
  const size_t piece = data[0] % 64 + 1;
  const int status = data[1] % 4 == 0 ? -1 : data[1] % 3;
  const std::string_view text = fuzz::as_view(data + 2, size - 2);
  const std::string token = "tavrix-probe-0123456789abcdef0123456789abcdef";
  const std::vector<ProbePart> parts = {ProbePart::Package, ProbePart::Config, ProbePart::Internet,
                                        ProbePart::Service, ProbePart::Disk,   ProbePart::Clock,
                                        ProbePart::Uptime};
  ProbeAnswerSplitter split(token, parts);
  ProbeAnswer a;
  a.asked = parts;
  std::string out;
  try {
    for (size_t at = 0; at < text.size(); at += piece) {
      out.append(text.substr(at, piece));
      split.feed(out, a);
    }
    a.status = status;
  } catch (const SshError&) {
    a.failure = std::current_exception();
    a.failed_in = split.running();
  }
  for (const ProbePartAnswer& p : a.parts)
    if (p.ended && (text.find(p.out) == std::string_view::npos || p.status < -1)) std::abort();
  try {
    const ProbeReadings r = read_probe_answer(a, nullptr);
    (void)health_json(r.health);
  } catch (const IncompleteAnswer&) {
  } catch (const SshError&) {
  }
  ServiceHealth h;
  read_service_state(h, text, status, parse_uptime(text), parse_epoch(text));
  (void)health_from_json(health_json(h));
  (void)parse_df(text);
  return 0;
}
