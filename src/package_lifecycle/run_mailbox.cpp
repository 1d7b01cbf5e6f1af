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

void AnswerQueue::set_question(Question question) {
  std::function<void(const Question&)> observer;
  {
    std::lock_guard lock(mu_);
    if (question == question_) return;
    question_ = question;
    observer = question_observer_;
  }
  if (observer) observer(question);
}

Question AnswerQueue::question() const {
  std::lock_guard lock(mu_);
  return question_;
}

void AnswerQueue::set_question_observer(std::function<void(const Question&)> observer) {
  std::lock_guard lock(mu_);
  question_observer_ = std::move(observer);
}

bool AnswerQueue::empty() const {
  std::lock_guard lock(mu_);
  return items_.empty();
}

}  // namespace tavrix
