#pragma once
// A change notifier: owners call notify() after each change; listeners run
// in the order they subscribed. A Subscription ends its listener when it is
// destroyed, and may outlive the notifier.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace toolkit {

class ChangeNotifier {
  struct Entry {
    std::uint64_t id;
    std::function<void()> fn;
  };
  struct Listeners {
    std::vector<Entry> entries;
    std::uint64_t next = 1;
  };

 public:
  class [[nodiscard]] Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& o) noexcept;
    Subscription& operator=(Subscription&& o) noexcept;
    ~Subscription();
    void cancel();

   private:
    friend class ChangeNotifier;
    Subscription(std::weak_ptr<Listeners> l, std::uint64_t id) : listeners_(std::move(l)), id_(id) {}
    std::weak_ptr<Listeners> listeners_;
    std::uint64_t id_ = 0;
  };

  ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;
  virtual ~ChangeNotifier() = default;

  Subscription listen(std::function<void()> fn);
  // Runs every listener subscribed when the call began and still subscribed
  // when its turn comes; a listener may subscribe or cancel others.
  void notify();

 private:
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace toolkit
