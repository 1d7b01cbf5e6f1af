// Work that runs on a worker of its own and hands its result to an object of
// the UI: the one seam between the operations' threads and the windows.
//
//   start_job("read_journal", window, [=](const JobLink& job) { return read(); },
//             [window](Journal j) { window->show(j); });
//
// The work runs on a worker started by start_worker (a failure escaping it
// is written to the console and ends only that job). Its result, and what
// it posts on the way (JobLink::post), reach the object's own thread through
// a queued call, in the order posted, and are dropped when the object is
// gone by then, when the window installed by install_ui_dispatcher has gone
// since the job started, or when a newer job of the same kind (JobKind) has
// superseded it.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <type_traits>
#include <utility>

#include "core/ui.h"

namespace tavrix {

// An object as the workers see it: what they post runs on the object's own
// thread at its next turn, and nothing runs once the object is gone, or once
// the window that install_ui_dispatcher had installed when this was made is.
// Made on the object's thread; post from any thread. Made without an object
// (nullptr), its posts run on the UI thread, bounded by that window alone
// (as post_to_ui's are).
class ContextLink {
 public:
  static std::shared_ptr<ContextLink> to(QObject* context);
  ~ContextLink();
  ContextLink(const ContextLink&) = delete;
  ContextLink& operator=(const ContextLink&) = delete;

  // Queues `fn` for the object's thread; `where` names it when a failure
  // escapes it (run_contained).
  void post(const char* where, std::function<void()> fn) const;

 private:
  ContextLink() = default;

  mutable std::mutex mu_;
  QObject* context_ = nullptr;  // null once it is destroyed
  bool bound_ = false;          // made with an object
  QMetaObject::Connection watch_;
  std::function<bool()> ui_alive_;
};

namespace job_detail {

struct State {
  const char* name = "";
  std::shared_ptr<ContextLink> link;
  // The kind's newest serial; null for a job of no kind.
  std::shared_ptr<const std::atomic<std::uint64_t>> newest;
  std::uint64_t serial = 0;
  std::stop_source stop;
  // On the context's thread: no newer job of the kind has started.
  bool current() const { return !newest || newest->load() == serial; }
};

}  // namespace job_detail

// What the work sees of its job.
class JobLink {
 public:
  std::stop_token stop_token() const { return s_->stop.get_token(); }
  bool stop_requested() const { return s_->stop.stop_requested(); }
  // Runs `fn` on the context's thread, unless the job has been dropped by
  // then (see above). Any thread.
  void post(std::function<void()> fn) const {
    s_->link->post(s_->name, [s = s_, fn = std::move(fn)] {
      if (s->current()) fn();
    });
  }

 private:
  explicit JobLink(std::shared_ptr<job_detail::State> s) : s_(std::move(s)) {}
  template <typename Work, typename Deliver>
  friend class JobStart;
  std::shared_ptr<job_detail::State> s_;
};

// A started job, for its starter.
class Job {
 public:
  Job() = default;
  // The work's JobLink says so from now on; what the work does with it is
  // its own business (it may finish as if nothing was asked).
  void request_stop() const {
    if (s_) s_->stop.request_stop();
  }
  bool stop_requested() const { return s_ && s_->stop.stop_requested(); }

 private:
  explicit Job(std::shared_ptr<job_detail::State> s) : s_(std::move(s)) {}
  template <typename Work, typename Deliver>
  friend class JobStart;
  std::shared_ptr<job_detail::State> s_;
};

// How a job is started (the functions below use it).
template <typename Work, typename Deliver>
class JobStart {
 public:
  static Job start(std::shared_ptr<job_detail::State> s, Work work, Deliver deliver) {
    start_worker(s->name, [s, work = std::move(work), deliver = std::move(deliver)]() mutable {
      const JobLink link(s);
      using Result = decltype(call(work, link));
      if constexpr (std::is_void_v<Result>) {
        call(work, link);
        link.post([deliver = std::move(deliver)]() mutable { deliver(); });
      } else {
        // Held by a pointer: a result that cannot be copied still fits the
        // posted callable.
        auto result = std::make_shared<std::decay_t<Result>>(call(work, link));
        link.post([deliver = std::move(deliver), result]() mutable { deliver(std::move(*result)); });
      }
    });
    return Job(std::move(s));
  }

 private:
  static decltype(auto) call(Work& work, const JobLink& link) {
    if constexpr (std::is_invocable_v<Work&, const JobLink&>) return work(link);
    else return work();
  }
};

// Starts `work` (called with the job's JobLink, or with nothing) on a
// worker named `name`; `deliver` gets its result (nothing when it returns
// nothing) on the thread of `context`. Call on the thread of `context`.
template <typename Work, typename Deliver>
Job start_job(const char* name, QObject* context, Work work, Deliver deliver) {
  auto s = std::make_shared<job_detail::State>();
  s->name = name;
  s->link = ContextLink::to(context);
  return JobStart<Work, Deliver>::start(std::move(s), std::move(work), std::move(deliver));
}

// The jobs of one kind, of which only the newest counts: starting one drops
// what the older ones still post or deliver, and asks them to stop. Lives
// and is used on one thread (the contexts').
class JobKind {
 public:
  JobKind() = default;
  // Drops and stops the running ones: their context may outlive the kind,
  // what they deliver would find it gone.
  ~JobKind() { supersede(); }
  JobKind(const JobKind&) = delete;
  JobKind& operator=(const JobKind&) = delete;

  template <typename Work, typename Deliver>
  Job start(const char* name, QObject* context, Work work, Deliver deliver) {
    supersede();
    auto s = std::make_shared<job_detail::State>();
    s->name = name;
    s->link = ContextLink::to(context);
    s->newest = newest_;
    s->serial = newest_->load();
    last_ = s->stop;
    return JobStart<Work, Deliver>::start(std::move(s), std::move(work), std::move(deliver));
  }
  // Drops and stops the running ones without starting another.
  void supersede() {
    newest_->fetch_add(1);
    last_.request_stop();
  }

 private:
  std::shared_ptr<std::atomic<std::uint64_t>> newest_ = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::stop_source last_{std::nostopstate};
};

}  // namespace tavrix
