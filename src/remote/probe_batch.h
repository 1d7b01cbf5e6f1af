// A batch of probes over a list of servers: at most `parallel` probes at
// once, started in list order; stop() lets the running probes finish and
// starts no more.
#pragma once

#include <atomic>
#include <mutex>
#include <cstddef>
#include <functional>
#include <vector>

#include "core/registry.h"

namespace tavrix {

inline constexpr int kParallelProbesMin = 1;
inline constexpr int kParallelProbesMax = 32;

// The setting as the batch takes it: a whole number clamped to 1..32; any
// other value (text, fraction, null) counts as 1.
int parallel_probes_from(const Json& value);

class ProbeBatch {
 public:
  using Probe = std::function<void(const ServerPtr&)>;
  // After each probe, on the thread that ran it: the server and how many of
  // the batch's probes have ended so far.
  using Progress = std::function<void(const ServerPtr&, size_t done, size_t total)>;

  explicit ProbeBatch(int parallel);

  // Runs the batch once: the calling thread and up to parallel-1 helper
  // threads each take the next server not yet started. Returns when every
  // started probe has ended. With parallel 1 it is a plain loop on the
  // calling thread.
  void run(std::vector<ServerPtr> servers, const Probe& probe, const Progress& progress = {});

  // Any thread, also before run: once it has returned no probe starts;
  // running ones finish.
  void stop();
  bool stopped() const { return stopped_; }

  size_t total() const { return total_; }
  size_t done() const { return done_; }
  int parallel() const { return parallel_; }

 private:
  void drain(const Probe& probe, const Progress& progress);

  std::vector<ServerPtr> servers_;
  int parallel_;
  std::atomic<size_t> total_{0};
  std::mutex take_mu_;  // stop() against taking the next server
  size_t next_ = 0;     // under take_mu_
  std::atomic<size_t> done_{0};
  std::atomic<bool> stopped_{false};
};

}  // namespace tavrix
