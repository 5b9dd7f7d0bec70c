#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "toolkit/change_notifier.h"

namespace toolkit {
namespace {

TEST(ChangeNotifier, ListenersRunInOrderUntilCancelled) {
  ChangeNotifier n;
  std::vector<int> calls;
  auto a = n.listen([&] { calls.push_back(1); });
  auto b = n.listen([&] { calls.push_back(2); });
  n.notify();
  b.cancel();
  n.notify();
  { auto c = n.listen([&] { calls.push_back(3); }); }  // ends with its scope
  n.notify();
  EXPECT_EQ(calls, (std::vector<int>{1, 2, 1, 1}));
}

TEST(ChangeNotifier, ListenersMayCancelOthersAndThemselvesWhileNotified) {
  ChangeNotifier n;
  std::vector<int> calls;
  ChangeNotifier::Subscription second;
  ChangeNotifier::Subscription first = n.listen([&] {
    calls.push_back(1);
    second.cancel();
    first.cancel();
  });
  second = n.listen([&] { calls.push_back(2); });
  ChangeNotifier::Subscription added;
  auto later = n.listen([&] {
    calls.push_back(3);
    if (calls.size() == 2) added = n.listen([&] { calls.push_back(4); });  // joins from the next round
  });
  n.notify();
  n.notify();
  EXPECT_EQ(calls, (std::vector<int>{1, 3, 3, 4}));
}

TEST(ChangeNotifier, SubscriptionMayOutliveItsNotifier) {
  ChangeNotifier::Subscription s;
  {
    auto n = std::make_unique<ChangeNotifier>();
    s = n->listen([] {});
  }
  s.cancel();  // no access to the gone notifier
  SUCCEED();
}

}  // namespace
}  // namespace toolkit
