// The pollable wake-up event: set, consume, poll beside real sockets.
#include <gtest/gtest.h>

#include <thread>

#include "knet/socket.h"

namespace ks = knet::socket;

namespace {

bool readable(ks::FileDesc* event) {
  ks::PollDesc d{event, ks::NET_POLL_READ, 0};
  return ks::Poll(&d, 1, 0) == 1 && (d.out_flags & ks::NET_POLL_READ) != 0;
}

}  // namespace

TEST(KnetPollableEvent, IsAConnectedLoopbackPair) {
  auto e = ks::NewPollableEvent();
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->is_pollable_event);
  ASSERT_TRUE(e->partner);
  EXPECT_FALSE(e->partner->is_pollable_event);
  EXPECT_TRUE(e->voip_marked);
  EXPECT_FALSE(readable(e.get()));
  EXPECT_EQ(ks::DestroyPollableEvent(std::move(e)), 0);
}

TEST(KnetPollableEvent, OneWaitConsumesSeveralSets) {
  auto e = ks::NewPollableEvent();
  ASSERT_TRUE(e);
  EXPECT_EQ(ks::WaitForPollableEvent(e.get()), -1);  // nothing pending
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ks::SetPollableEvent(e.get()), 0);
  EXPECT_TRUE(readable(e.get()));
  EXPECT_EQ(ks::WaitForPollableEvent(e.get()), 0);
  EXPECT_FALSE(readable(e.get()));
  ks::DestroyPollableEvent(std::move(e));
}

TEST(KnetPollableEvent, SetFromAnotherThreadWakesAnEndlessPoll) {
  auto e = ks::NewPollableEvent();
  ASSERT_TRUE(e);
  std::thread setter([&] { ks::SetPollableEvent(e.get()); });
  ks::PollDesc d{e.get(), ks::NET_POLL_READ, 0};
  EXPECT_EQ(ks::Poll(&d, 1, ks::kNoTimeout), 1);
  setter.join();
  EXPECT_EQ(ks::WaitForPollableEvent(e.get()), 0);
  ks::DestroyPollableEvent(std::move(e));
}

// A writable end that is gone would leave the event readable for ever; a wait
// on it reports the failure so the owner can make a new one.
TEST(KnetPollableEvent, ClosedPartnerMakesTheWaitFail) {
  auto e = ks::NewPollableEvent();
  ASSERT_TRUE(e);
  ks::Close(e->partner.get());
  EXPECT_TRUE(readable(e.get()));
  EXPECT_EQ(ks::WaitForPollableEvent(e.get()), -1);
  EXPECT_EQ(ks::SetPollableEvent(e.get()), -1);
  ks::DestroyPollableEvent(std::move(e));
}
