/*
 * Spreads one function over a list of servers, using the calling thread and helpers that all loop
 * in drain(). Each claims the next index under the mutex stop() also takes, and runs the probe
 * outside it. Positions and counts are not reset, so an object serves one run.
 */
#include "remote/probe_batch.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>

#include "core/ui.h"
#include "platform/json.h"

namespace tavrix {

int parallel_probes_from(const Json& value) {
  long long n = 1;
  if (value.is_number_integer()) {
    n = value.get<long long>();
  } else if (value.is_number_unsigned()) {
    n = static_cast<long long>(std::min<unsigned long long>(value.get<unsigned long long>(), 1000));
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    // NaN, infinity and fractions keep 1; 1e300 is cut to 1000 before the cast, which would be
    // undefined out of range, then to 32.
    if (std::isfinite(d) && d == std::floor(d)) n = static_cast<long long>(std::clamp(d, -1e3, 1e3));
  } else if (is_big_integer(value)) {  // beyond 64 bits: past either end
    n = big_integer_digits(value).rfind('-', 0) == 0 ? -1000 : 1000;
  }
  return static_cast<int>(std::clamp<long long>(n, kParallelProbesMin, kParallelProbesMax));
}

ProbeBatch::ProbeBatch(int parallel)
    : parallel_(std::clamp(parallel, kParallelProbesMin, kParallelProbesMax)) {}

void ProbeBatch::drain(const Probe& probe, const Progress& progress) {
  for (;;) {
    size_t i;
    {
      std::lock_guard lock(take_mu_);
      if (stopped_ || next_ >= servers_.size()) return;
      i = next_++;
    }
    run_contained("check_server", [&] { probe(servers_[i]); });
    // Keeps this thread's own incremented value, so concurrent probes report distinct counts.
    const size_t d = ++done_;
    if (progress) run_contained("probe progress", [&] { progress(servers_[i], d, servers_.size()); });
  }
}

void ProbeBatch::stop() {
  std::lock_guard lock(take_mu_);
  stopped_ = true;
}

void ProbeBatch::run(std::vector<ServerPtr> servers, const Probe& probe, const Progress& progress) {
  servers_ = std::move(servers);
  total_ = servers_.size();
  // The caller drains too: parallel 8 with 3 servers gives 2 helpers. The empty check stops size()
  // - 1 from wrapping.
  const size_t helpers = servers_.empty() ? 0 : std::min<size_t>(parallel_ - 1, servers_.size() - 1);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (size_t i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back([this, &probe, &progress] { drain(probe, progress); });
    } catch (const std::system_error&) {
      break;  // fewer threads than asked for: the ones there take the rest
    }
  }
  drain(probe, progress);
  // Helpers hold references to probe and progress, so they must end before this returns.
  for (auto& t : threads) t.join();
}

}  // namespace tavrix
