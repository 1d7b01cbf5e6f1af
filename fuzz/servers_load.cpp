// servers.json as found on disk: loading it (migration, secrets moved to the
// store, the save that follows), reading every record's fields and port, and
// saving again never crash; a port is always a usable one.
#include "core/registry.h"
#include "fuzz_util.h"
#include "memory_credentials.h"

using namespace tavrix;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::clear_scratch();
  const auto file = fuzz::scratch() / "servers.json";
  fuzz::write_bytes(file, fuzz::as_view(data, size));
  Registry reg(file, &fuzz::memory_credentials());
  reg.load();
  for (const ServerPtr& s : reg.list()) {
    s->wait_secrets();
    const int port = s->port();
    if (port < 1 || port > 65535) std::abort();
    for (const std::string& text : {s->ip(), s->name(), s->login(), s->comment(), s->password(), s->lm_admin()})
      (void)text.size();
    (void)conn_params(*s);
  }
  if (!reg.list().empty()) reg.list().front()->set_comment("fuzz");
  reg.save();
  return 0;
}
