// The credential store of the fuzz targets that load data files: in memory,
// one for the whole process (its thread lives as long as the process).
#pragma once

#include "core/credentials.h"
#include "platform/secret_store.h"

namespace tavrix::fuzz {

inline Credentials& memory_credentials() {
  static Credentials* c = new Credentials(make_memory_secret_store());
  return *c;
}

}  // namespace tavrix::fuzz
