// Jobs: work on a worker of its own, its result handed to an object's thread,
// or dropped when the object or the job's turn is gone.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/job.h"
#include "core/ui.h"
#include "pump.h"
#include "test_util.h"

using namespace tavrix;
using tavrix::test::CaptureStdout;
using tavrix::test::pump_until;

namespace {

// Every worker has ended and what they queued for this thread has run.
void settle() {
  ASSERT_TRUE(wait_for_workers(std::chrono::seconds(10)));
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
}

}  // namespace

// The work runs on a worker; what it posts and its result arrive on the
// context's own thread (here one that is not the test's), in that order.
TEST(Job, DeliversOnTheContextsThreadInOrder) {
  QThread other;
  other.start();
  auto* context = new QObject();
  context->moveToThread(&other);

  std::mutex mu;
  std::vector<std::string> seen;
  std::vector<QThread*> threads;
  std::thread::id work_thread;
  std::atomic<bool> delivered{false};
  start_job(
      "job_test",
      context,
      [&](const JobLink& job) {
        work_thread = std::this_thread::get_id();
        for (const char* step : {"a", "b"})
          job.post([&, step] {
            std::lock_guard lock(mu);
            seen.push_back(step);
            threads.push_back(QThread::currentThread());
          });
        return std::string("result");
      },
      [&](std::string r) {
        {
          std::lock_guard lock(mu);
          seen.push_back(r);
          threads.push_back(QThread::currentThread());
        }
        delivered = true;
      });
  ASSERT_TRUE(pump_until([&] { return delivered.load(); }));
  EXPECT_NE(work_thread, std::this_thread::get_id());
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "result"}));
    for (QThread* t : threads) EXPECT_EQ(t, &other);
  }

  // Work that returns nothing delivers nothing but the call; a result that
  // cannot be copied still arrives.
  auto* here = new QObject();
  bool called = false;
  std::unique_ptr<int> got;
  start_job("job_test", here, [] {}, [&] { called = true; });
  start_job("job_test", here, [] { return std::make_unique<int>(7); }, [&](std::unique_ptr<int> p) { got = std::move(p); });
  ASSERT_TRUE(pump_until([&] { return called && got; }));
  EXPECT_EQ(*got, 7);
  delete here;

  other.quit();
  other.wait();
  delete context;
}

// Whatever reaches a context that is gone, or after the window whose life
// bounds the UI has gone, is dropped: nothing runs, nothing crashes.
TEST(Job, DropsWhatComesAfterTheContextOrTheWindowIsGone) {
  for (const bool window_goes : {false, true}) {
    SCOPED_TRACE(window_goes ? "the window goes" : "the context goes");
    auto window = std::make_unique<QObject>();
    install_ui_dispatcher(window.get());
    auto context = std::make_unique<QObject>();
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    bool posted = false, delivered = false, unbound = false;
    start_job(
        "job_test", context.get(),
        [released, &posted](const JobLink& job) {
          released.wait();
          job.post([&posted] { posted = true; });
          return 1;
        },
        [&](int) { delivered = true; });
    // One without an object: bounded by the window alone.
    start_job("job_test", nullptr, [released] { released.wait(); }, [&] { unbound = true; });
    if (window_goes) install_ui_dispatcher(nullptr);
    else context.reset();
    go.set_value();
    settle();
    EXPECT_FALSE(delivered);
    EXPECT_FALSE(posted);
    EXPECT_EQ(unbound, !window_goes);
    install_ui_dispatcher(nullptr);
  }
}

// A newer job of the same kind supersedes the older one: the older one is
// asked to stop (its work sees it), and what it still delivers is dropped.
// A job asked to stop by its starter sees it too.
TEST(Job, SupersededJobIsStoppedAndDropped) {
  QObject context;
  JobKind kind;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::atomic<bool> first_saw_stop{false};
  std::vector<std::string> delivered;
  kind.start(
      "job_test", &context,
      [&, released](const JobLink& job) {
        released.wait();
        first_saw_stop = job.stop_requested();
        job.post([&] { delivered.push_back("first's post"); });
        return std::string("first");
      },
      [&](std::string r) { delivered.push_back(r); });
  kind.start("job_test", &context, [](const JobLink& job) { return std::string(job.stop_requested() ? "?" : "second"); },
             [&](std::string r) { delivered.push_back(r); });
  go.set_value();
  settle();
  EXPECT_TRUE(first_saw_stop);
  EXPECT_EQ(delivered, (std::vector<std::string>{"second"}));

  // Asked by its starter: the stop token wakes a wait on it.
  bool stopped = false;
  const Job job = start_job(
      "job_test", &context,
      [](const JobLink& job) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        return cv.wait_for(lock, job.stop_token(), std::chrono::seconds(10), [] { return false; }) ||
               job.stop_requested();
      },
      [&](bool saw) { stopped = saw; });
  job.request_stop();
  EXPECT_TRUE(job.stop_requested());
  settle();
  EXPECT_TRUE(stopped);
}

// A failure escaping the work, or the delivery, ends only that job and is
// written to the console under the job's name.
TEST(Job, FailureIsWrittenToTheConsoleAndEndsOnlyTheJob) {
  QObject context;
  bool delivered = false;
  std::string out;
  {
    CaptureStdout capture;
    start_job("job_test_work", &context, []() -> int { throw std::runtime_error("сбой работы"); },
              [&](int) { delivered = true; });
    settle();
    start_job("job_test_delivery", &context, [] {}, [] { throw std::runtime_error("сбой доставки"); });
    settle();
    out = capture.text();
  }
  EXPECT_FALSE(delivered);
  EXPECT_NE(out.find("Необработанная ошибка (job_test_work): сбой работы"), std::string::npos) << out;
  EXPECT_NE(out.find("Необработанная ошибка (job_test_delivery): сбой доставки"), std::string::npos) << out;
  // The program goes on: the next job is delivered.
  bool next = false;
  start_job("job_test", &context, [] { return 1; }, [&](int) { next = true; });
  ASSERT_TRUE(pump_until([&] { return next; }));
}
