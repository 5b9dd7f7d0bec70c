#include "toolkit/change_notifier.h"

#include <algorithm>

namespace toolkit {

ChangeNotifier::Subscription::Subscription(Subscription&& o) noexcept
    : listeners_(std::move(o.listeners_)), id_(o.id_) {
  o.id_ = 0;
}

ChangeNotifier::Subscription& ChangeNotifier::Subscription::operator=(Subscription&& o) noexcept {
  if (this != &o) {
    cancel();
    listeners_ = std::move(o.listeners_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

ChangeNotifier::Subscription::~Subscription() { cancel(); }

void ChangeNotifier::Subscription::cancel() {
  if (auto l = listeners_.lock()) {
    std::erase_if(l->entries, [this](const Entry& e) { return e.id == id_; });
  }
  listeners_.reset();
  id_ = 0;
}

ChangeNotifier::Subscription ChangeNotifier::listen(std::function<void()> fn) {
  std::uint64_t id = listeners_->next++;
  listeners_->entries.push_back({id, std::move(fn)});
  return Subscription(listeners_, id);
}

void ChangeNotifier::notify() {
  // Listeners may cancel subscriptions (even destroy this notifier's owner's
  // widgets) while we run, so walk a snapshot of ids and look each one up.
  std::shared_ptr<Listeners> keep = listeners_;
  std::vector<std::uint64_t> ids;
  ids.reserve(keep->entries.size());
  for (const Entry& e : keep->entries) ids.push_back(e.id);
  for (std::uint64_t id : ids) {
    auto it = std::find_if(keep->entries.begin(), keep->entries.end(),
                           [id](const Entry& e) { return e.id == id; });
    if (it == keep->entries.end()) continue;
    std::function<void()> fn = it->fn;  // the entry may go away while fn runs
    fn();
  }
}

}  // namespace toolkit
