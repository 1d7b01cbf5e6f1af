#include "core/job.h"

#include <QMetaObject>

namespace tavrix {

std::shared_ptr<ContextLink> ContextLink::to(QObject* context) {
  std::shared_ptr<ContextLink> link(new ContextLink());
  link->ui_alive_ = ui_lifetime();
  if (!context) return link;
  link->context_ = context;
  link->bound_ = true;
  // Runs on the object's thread as it is destroyed; once it has run, no
  // worker can queue a call to the object any more. Calls queued before are
  // removed with the object.
  std::weak_ptr<ContextLink> weak = link;
  link->watch_ = QObject::connect(context, &QObject::destroyed, [weak] {
    if (auto l = weak.lock()) {
      std::lock_guard lock(l->mu_);
      l->context_ = nullptr;
    }
  });
  return link;
}

ContextLink::~ContextLink() {
  // A long-lived object would otherwise gather one connection per job.
  if (watch_) QObject::disconnect(watch_);
}

void ContextLink::post(const char* where, std::function<void()> fn) const {
  auto run = [where, fn = std::move(fn), alive = ui_alive_] {
    if (alive && !alive()) return;
    run_contained(where, fn);
  };
  if (!bound_) {
    post_to_ui(std::move(run));
    return;
  }
  std::lock_guard lock(mu_);
  if (!context_) return;
  QMetaObject::invokeMethod(context_, std::move(run), Qt::QueuedConnection);
}

}  // namespace tavrix
