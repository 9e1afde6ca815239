// The slot that publishes an input pin to the network thread, in two kinds.
// A taken slot: a packet write takes the pin out for the write and puts it
// back, and the pin's owner takes it out for good before the pin is
// released. A marked slot: a packet write marks the slot in a record of its
// thread's own and reads the pin; the pin's owner empties the slot and waits
// until no record marks the slot. The mark and the look at the slot, and the
// emptying and the look at the marks, are sequentially consistent: in their
// single order either the write sees the emptied slot or the owner sees the
// mark, so no write uses a pin after its owner has stopped waiting. Writes
// on different threads touch records of their own, never a shared line; the
// mark costs one locked instruction per packet.
#pragma once

#include <atomic>

struct tag_pin_dummy;

namespace kmsdk {

// Takes a published pin out of its slot, waiting while a write holds it
// (2 ms between tries; an error line once after 3000 retries). A slot that
// was never filled returns at once.
void take_pin_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, tag_pin_dummy* pin, const char* context,
                   const char* what);
// Publishes `pin` in an empty slot; false when the slot was not empty.
bool publish_pin_slot(std::atomic<tag_pin_dummy*>& slot, tag_pin_dummy* pin);

namespace pin_slot_detail {

// The slots a thread is writing through now, one per level of nesting.
struct write_marks {
  static constexpr int kDepth = 4;
  std::atomic<const void*> slots[kDepth] = {};
  int depth = 0;  // the owning thread's alone
  std::atomic<bool> in_use{false};
  write_marks* next = nullptr;  // the next record of the process's list (records are never freed)
};

// The calling thread's record, once it has written through a marked slot.
extern constinit thread_local write_marks* tl_marks;
write_marks& claim_marks();

}  // namespace pin_slot_detail

// Runs write(pin) with the pin a marked slot publishes; false (nothing run)
// when it is empty. Any thread may write, and several at once.
template <class Write>
bool write_through_marked_slot(const std::atomic<tag_pin_dummy*>& slot, Write&& write) {
  namespace d = pin_slot_detail;
  d::write_marks& marks = d::tl_marks ? *d::tl_marks : d::claim_marks();
  const int level = marks.depth;
  if (level == d::write_marks::kDepth) return false;  // nested deeper than any packet path goes
  marks.slots[level].store(&slot, std::memory_order_seq_cst);
  marks.depth = level + 1;
  tag_pin_dummy* pin = slot.load(std::memory_order_seq_cst);
  if (pin) write(pin);
  marks.depth = level;
  // Release: the write's effects come before an owner's sight of the cleared mark.
  marks.slots[level].store(nullptr, std::memory_order_release);
  return pin != nullptr;
}

// Empties a published marked slot for good, then waits until no write
// through it is in flight (2 ms between looks; an error line once after
// 3000). A slot that was never filled returns at once.
void withdraw_marked_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, const char* context,
                          const char* what);

}  // namespace kmsdk
