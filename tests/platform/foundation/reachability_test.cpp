// Reachability: the probe's answer for loopback hosts, and one notification on
// the main thread per forced status change of a started instance.
#include "fnd/reachability.h"

#include <gtest/gtest.h>

#include <thread>

#include "fnd/notification.h"
#include "fnd/run_loop.h"
#include "fnd/thread.h"

namespace {

using fnd::Ms;
using fnd::Reachability;
using fnd::RunLoop;

// Drives a loopback Reachability instance through forced statuses and records what its
// notifications carry: sender, object, the status read at delivery and whether the thread was the
// main one. The forced status is set through a static call and outlives a test, so TearDown clears
// it. Changes reach the observer through the main run loop, so a test has to serve that loop
// before it looks at the recorded vectors.
class ReachabilityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reachability = Reachability::withHostName("127.0.0.1");
    auto& center = fnd::NotificationCenter::defaultCenter();
    observer = fnd::ObserverHandle(
        center, center.addObserver(fnd::kReachabilityChangedNotification, nullptr, [this](const fnd::Notification& n) {
          if (!RunLoop::isMainThread()) offMainThread = true;
          senders.push_back(n.sender);
          objects.push_back(n.object);
          statuses.push_back(reachability->currentStatus());
        }));
  }
  void TearDown() override {
    Reachability::forceStatus(std::nullopt);
    reachability->stop();
    // Runs what is still queued on the main loop while the members that the observer writes to are
    // alive.
    RunLoop::main().runFor(Ms(0));
  }

  // Forces a status and serves the main loop until its posted check has run.
  void force(std::optional<Reachability::Status> status) {
    bool checked = false;
    Reachability::forceStatus(status);
    fnd::MainThread::post([&] { checked = true; });  // queued after the check
    // A timeout here leaves force() but not the calling test, which goes on to its own checks.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return checked; }, Ms(5000)));
  }

  std::shared_ptr<Reachability> reachability;
  fnd::ObserverHandle observer;
  std::vector<const void*> senders;
  std::vector<fnd::ObjectPtr> objects;
  std::vector<Reachability::Status> statuses;
  bool offMainThread = false;
};

TEST_F(ReachabilityTest, LoopbackHostsAreReachable) {
  EXPECT_EQ(reachability->currentStatus(), Reachability::ReachableViaWiFi);
  EXPECT_EQ(Reachability::withHostName("localhost")->currentStatus(), Reachability::ReachableViaWiFi);
}

TEST_F(ReachabilityTest, EachForcedChangePostsOneNotification) {
  ASSERT_TRUE(reachability->start());
  force(Reachability::NotReachable);
  force(Reachability::NotReachable);  // no change, no notification
  force(Reachability::ReachableViaWWAN);
  force(std::nullopt);  // back to the probe: WiFi for a loopback host

  // Four forced steps give three entries: the repeated NotReachable adds none, and lifting the
  // override counts as a change because the probe's WiFi differs from WWAN.
  EXPECT_EQ(statuses, (std::vector<Reachability::Status>{Reachability::NotReachable, Reachability::ReachableViaWWAN,
                                                         Reachability::ReachableViaWiFi}));
  for (size_t i = 0; i < senders.size(); ++i) {
    EXPECT_EQ(senders[i], reachability.get());
    EXPECT_EQ(objects[i], reachability);
  }
  EXPECT_FALSE(offMainThread);
}

TEST_F(ReachabilityTest, ForcingFromAnotherThreadPostsOnTheMainThread) {
  reachability->start();
  std::thread([] { Reachability::forceStatus(Reachability::NotReachable); }).join();

  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !statuses.empty(); }, Ms(5000)));
  // The wait above ends at the first notification. This extra pass lets a duplicate arrive and
  // break the exact comparison below.
  RunLoop::main().runFor(Ms(0));

  EXPECT_EQ(statuses, std::vector<Reachability::Status>{Reachability::NotReachable});
  EXPECT_FALSE(offMainThread);
}

TEST_F(ReachabilityTest, StoppedOrUnstartedInstancesStayQuiet) {
  force(Reachability::NotReachable);  // never started
  reachability->start();
  reachability->stop();
  force(Reachability::ReachableViaWWAN);
  EXPECT_TRUE(statuses.empty());
  // The stopped instance still answers with the forced value, so the silence does not come from a
  // status that failed to change.
  EXPECT_EQ(reachability->currentStatus(), Reachability::ReachableViaWWAN);
}

}  // namespace
