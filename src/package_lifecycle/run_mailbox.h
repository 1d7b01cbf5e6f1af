// The installation run's mailbox: what passes between its window (the UI
// thread) and its worker. The user's answers and "Прервать" go in; the
// question state, the servers reached and their outcomes come out.
#pragma once

#include <QString>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tavrix {

// One answer typed by the user; a secret one answered a password question.
struct Answer {
  std::string text;
  bool secret = false;
  bool operator==(const Answer&) const = default;
};

// What the installer asks the user now, as the run's worker sees it.
struct Question {
  // A question waits for the user (only then is an answer sent; one typed
  // at any other time is refused).
  bool waiting = false;
  // It asks for a password: the entry masks what is typed.
  bool password = false;
  // The installer's last line while a question waits (shown beside the
  // answer row).
  std::string line;
  bool operator==(const Question&) const = default;
};

// Answers typed by the user, from the UI thread (producer) to the run's
// worker (consumer). The worker also tells the window through it what the
// installer asks (Question): each change goes to the question observer.
class AnswerQueue {
 public:
  void push(std::string answer, bool secret = false);
  // The oldest answer, if any.
  std::optional<Answer> pop();
  bool empty() const;
  // Told of each answer the session sends, on the session's thread (the
  // run's stored log keeps them).
  void set_observer(std::function<void(const Answer&)> observer);
  // The session sent `answer` to the installer: the observer is told.
  void sent(const Answer& answer);

  // The worker's: what the installer asks now. A change is told to the
  // question observer, on the worker's thread, in the order made.
  void set_question(Question question);
  Question question() const;
  // The window's: told of each change of the question (it posts it to
  // itself; the worker never waits for the window).
  void set_question_observer(std::function<void(const Question&)> observer);

 private:
  mutable std::mutex mu_;
  std::deque<Answer> items_;
  Question question_;
  std::function<void(const Answer&)> observer_;
  std::function<void(const Question&)> question_observer_;
};

// The user's "Прервать": set on the UI thread, read by the run's worker.
class StopRequest {
 public:
  void request() { requested_ = true; }
  bool requested() const { return requested_; }

 private:
  std::atomic<bool> requested_{false};
};

// How the run ended on one server, for a summary over many runs.
struct InstallOutcome {
  std::string name, ip;
  int port = 22;
  bool ok = false;
  // The installed version when ok; else the failure as the log told it
  // (its first line, without the mark).
  std::string text;
};

// What a run's window hands it besides the log and the answers. The
// callbacks run on the run's worker.
struct RunControl {
  std::shared_ptr<StopRequest> stop;  // the window's "Прервать"; may be null
  // The run reached this server (the window's title names it).
  std::function<void(const std::string& name, const std::string& ip)> on_server;
  // The interactive installer session starts (true) or has ended (false).
  std::function<void(bool running)> on_installer;
  // How the run ended on each server it reached.
  std::function<void(const InstallOutcome&)> on_outcome;
  // The run's last line is written.
  std::function<void()> on_finished;
  // The run cannot start, and why: the text of its error box (the run's
  // worker).
  std::function<void(const QString& text)> on_cannot_start;
  // One run among many at once: its error box names its servers.
  bool name_servers_in_boxes = false;
};

}  // namespace tavrix
