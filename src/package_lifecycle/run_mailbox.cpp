#include "package_lifecycle/run_mailbox.h"

namespace tavrix {

void AnswerQueue::push(std::string answer, bool secret) {
  std::lock_guard lock(mu_);
  items_.push_back({std::move(answer), secret});
}

std::optional<Answer> AnswerQueue::pop() {
  std::lock_guard lock(mu_);
  if (items_.empty()) return std::nullopt;
  Answer front = std::move(items_.front());
  items_.pop_front();
  return front;
}

void AnswerQueue::sent(const Answer& answer) {
  std::function<void(const Answer&)> observer;
  {
    std::lock_guard lock(mu_);
    observer = observer_;
  }
  if (observer) observer(answer);
}

void AnswerQueue::set_observer(std::function<void(const Answer&)> observer) {
  std::lock_guard lock(mu_);
  observer_ = std::move(observer);
}

void AnswerQueue::set_question_line(std::string line) {
  std::lock_guard lock(mu_);
  question_line_ = std::move(line);
}

std::string AnswerQueue::question_line() const {
  std::lock_guard lock(mu_);
  return question_line_;
}

bool AnswerQueue::empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

}  // namespace tavrix
