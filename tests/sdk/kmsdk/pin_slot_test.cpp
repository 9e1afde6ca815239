// The locked pin slot: a write in flight, however nested, holds off the
// owner's withdrawal; once withdrawn, writes find the slot empty. The pins
// are real memory: a write writes its pin, and the owner writes the pin once
// it is withdrawn, as releasing it would; a sanitizer judges the order.
#include "kmsdk/locked_pin_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct test_pin {
  std::atomic<int> writes{0};  // several writes at once may count
  bool withdrawn = false;      // the owner's alone once the pin is withdrawn
};

tag_pin_dummy* as_dummy(test_pin& p) { return reinterpret_cast<tag_pin_dummy*>(&p); }
test_pin& as_pin(tag_pin_dummy* p) { return *reinterpret_cast<test_pin*>(p); }

// A writer thread is inside a write through `outer` (and, for the nested
// row, inside a write through a second slot within it) when the owner
// withdraws `outer`: the withdrawal returns only after that write has ended.
TEST(LockedPinSlot, WithdrawalWaitsOutTheWritesInFlight) {
  for (const bool nested : {false, true}) {
    SCOPED_TRACE(nested ? "nested" : "plain");
    test_pin a, b;
    kmsdk::locked_pin_slot outer, inner;
    bool published = outer.publish(as_dummy(a));
    ASSERT_TRUE(published);
    EXPECT_FALSE(outer.publish(as_dummy(b))) << "a full slot takes no second pin";
    ASSERT_TRUE(inner.publish(as_dummy(b)));
    std::promise<void> inside, release;
    std::shared_future<void> released = release.get_future().share();
    bool endedBeforeWithdrawn = false;
    std::thread writer([&] {
      outer.write([&](tag_pin_dummy* pin) {
        auto hold = [&] {
          inside.set_value();
          released.wait();
        };
        if (nested) {
          inner.write([&](tag_pin_dummy*) { hold(); });
        } else {
          hold();
        }
        // The write's last touch of its pin, after the owner began.
        as_pin(pin).writes.fetch_add(1, std::memory_order_relaxed);
        endedBeforeWithdrawn = !as_pin(pin).withdrawn;
      });
    });
    inside.get_future().wait();
    std::atomic<bool> withdrawn{false};
    std::thread owner([&] {
      outer.withdraw(published, "pin slot test", "RTP");
      a.withdrawn = true;
      withdrawn = true;
    });
    // Whatever the time given, the owner is still waiting while the write holds on.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(withdrawn.load());
    release.set_value();
    owner.join();
    writer.join();
    EXPECT_EQ(a.writes.load(), 1);
    EXPECT_TRUE(endedBeforeWithdrawn);
    EXPECT_FALSE(published);
    EXPECT_EQ(outer.pin(), nullptr);
    bool ran = false;
    EXPECT_FALSE(outer.write([&](tag_pin_dummy*) { ran = true; }));
    EXPECT_FALSE(ran);
    // The other slot is untouched.
    EXPECT_TRUE(inner.write([&](tag_pin_dummy* pin) { ran = pin == as_dummy(b); }));
    EXPECT_TRUE(ran);
  }
}

// Writers on several threads at once, and an owner replacing the pin
// between them: every write sees a pin that was published and not yet
// withdrawn, never one its owner has marked withdrawn afterwards.
TEST(LockedPinSlot, WritesOnManyThreadsNeverSeeAWithdrawnPin) {
  constexpr int kRounds = 200;
  std::vector<std::unique_ptr<test_pin>> pins;
  kmsdk::locked_pin_slot slot;
  std::atomic<bool> stop{false};
  std::atomic<int> stale{0}, writes{0};
  auto writer = [&] {
    while (!stop) {
      slot.write([&](tag_pin_dummy* pin) {
        if (as_pin(pin).withdrawn) ++stale;
        as_pin(pin).writes.fetch_add(1, std::memory_order_relaxed);
        ++writes;
      });
    }
  };
  std::thread w1(writer), w2(writer), w3(writer);
  for (int round = 0; round < kRounds; ++round) {
    test_pin& pin = *pins.emplace_back(std::make_unique<test_pin>());
    bool published = slot.publish(as_dummy(pin));
    ASSERT_TRUE(published);
    // Some write goes through this pin before it is withdrawn.
    for (const int before = writes.load(); writes.load() == before;) std::this_thread::yield();
    slot.withdraw(published, "pin slot test", "RTP");
    pin.withdrawn = true;
  }
  stop = true;
  w1.join();
  w2.join();
  w3.join();
  EXPECT_EQ(stale.load(), 0);
  EXPECT_GT(writes.load(), 0);
}

}  // namespace
