// The marked pin slot: a write in flight, however nested, holds off the
// owner's withdrawal; once withdrawn, writes find the slot empty.
#include "pin_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

tag_pin_dummy* fakePin(int& storage) { return reinterpret_cast<tag_pin_dummy*>(&storage); }

// A writer thread is inside a write through `outer` (and, for the nested
// row, inside a write through a second slot within it) when the owner
// withdraws `outer`: the withdrawal returns only after that write has ended.
TEST(MarkedPinSlot, WithdrawalWaitsOutTheWritesInFlight) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "plain");
    int a = 0, b = 0;
    std::atomic<tag_pin_dummy*> outer{nullptr}, inner{nullptr};
    bool published = kmsdk::publish_pin_slot(outer, fakePin(a));
    ASSERT_TRUE(published);
    ASSERT_TRUE(kmsdk::publish_pin_slot(inner, fakePin(b)));
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> writeEnded{false};
    tag_pin_dummy* seen = nullptr;
    std::thread writer([&] {
      kmsdk::write_through_marked_slot(outer, [&](tag_pin_dummy* pin) {
        seen = pin;
        auto hold = [&] {
          inside.set_value();
          released.wait();
        };
        if (nested) {
          kmsdk::write_through_marked_slot(inner, [&](tag_pin_dummy*) { hold(); });
        } else {
          hold();
        }
        writeEnded = true;
      });
    });
    inside.get_future().wait();
    std::atomic<bool> withdrawn{false};
    bool endedBeforeWithdrawn = false;
    std::thread owner([&] {
      kmsdk::withdraw_marked_slot(outer, published, "pin slot test", "RTP");
      endedBeforeWithdrawn = writeEnded.load();
      withdrawn = true;
    });
    // Whatever the time given, the owner is still waiting while the write holds on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(withdrawn.load());
    release.set_value();
    owner.join();
    writer.join();
    EXPECT_EQ(seen, fakePin(a));
    EXPECT_TRUE(endedBeforeWithdrawn);
    EXPECT_FALSE(published);
    EXPECT_EQ(outer.load(), nullptr);
    bool ran = false;
    EXPECT_FALSE(kmsdk::write_through_marked_slot(outer, [&](tag_pin_dummy*) { ran = true; }));
    EXPECT_FALSE(ran);
    // The other slot is untouched.
    EXPECT_TRUE(kmsdk::write_through_marked_slot(inner, [&](tag_pin_dummy* pin) { ran = pin == fakePin(b); }));
    EXPECT_TRUE(ran);
  }
}

// Writers on several threads at once, and an owner replacing the pin
// between them: every write sees a pin that was published and not yet
// withdrawn when the withdrawal began, never a withdrawn one afterwards.
TEST(MarkedPinSlot, WritesOnManyThreadsNeverSeeAWithdrawnPin) {
  constexpr int kRounds = 200;
  int pins[2] = {};
  std::atomic<tag_pin_dummy*> slot{nullptr};
  // Which pin the owner has withdrawn last and may now release.
  std::atomic<tag_pin_dummy*> released{nullptr};
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, writes{0};
  auto writer = [&] {
    while (!stop) {
      kmsdk::write_through_marked_slot(slot, [&](tag_pin_dummy* pin) {
        if (pin == released.load()) ++stale;
        ++writes;
      });
    }
  };
  std::thread w1(writer), w2(writer), w3(writer);
  for (int round = 0; round < kRounds; ++round) {
    released = nullptr;
    bool published = kmsdk::publish_pin_slot(slot, fakePin(pins[round % 2]));
    ASSERT_TRUE(published);
    // Some write goes through this pin before it is withdrawn.
    for (const int before = writes.load(); writes.load() == before;) std::this_thread::yield();
    kmsdk::withdraw_marked_slot(slot, published, "pin slot test", "RTP");
    released = fakePin(pins[round % 2]);
  }
  stop = true;
  w1.join();
  w2.join();
  w3.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
