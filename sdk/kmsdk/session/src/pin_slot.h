// The slot that publishes an input pin to the network thread, in two kinds.
// A taken slot: a packet write takes the pin out for the write and puts it
// back, and the pin's owner takes it out for good before the pin is
// released. A marked slot: a packet write marks the slot in a record of its
// thread's own and reads the pin, with no locked instruction; the pin's owner
// empties the slot, has every thread of the process pass a full memory
// barrier, and waits until no record marks the slot. The rare side (the
// owner's) pays for the ordering the frequent one (every packet) skips.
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

// ThreadSanitizer takes no fence and cannot see the owner's process-wide
// barrier: built for it, the mark and the look at the slot are sequentially
// consistent operations, which order a write against the owner's withdrawal
// on their own (either the write sees the emptied slot or the owner sees the
// mark).
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kOrderedBySequence = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool kOrderedBySequence = true;
#else
inline constexpr bool kOrderedBySequence = false;
#endif
#else
inline constexpr bool kOrderedBySequence = false;
#endif
inline constexpr std::memory_order kMarkOrder =
    kOrderedBySequence ? std::memory_order_seq_cst : std::memory_order_relaxed;
inline constexpr std::memory_order kLookOrder =
    kOrderedBySequence ? std::memory_order_seq_cst : std::memory_order_acquire;

// The calling thread's record, once it has written through a marked slot.
extern constinit thread_local write_marks* tl_marks;
write_marks& claim_marks();
// Whether the owner's barrier reaches every thread (membarrier), so that a
// write needs no fence of its own; else each write fences.
extern const bool kOwnerBarrierReachesAll;

inline void order_mark_before_read() {
  if constexpr (kOrderedBySequence) {
    return;
  } else if (kOwnerBarrierReachesAll) {
    std::atomic_signal_fence(std::memory_order_seq_cst);
  } else {
    std::atomic_thread_fence(std::memory_order_seq_cst);
  }
}

}  // namespace pin_slot_detail

// Runs write(pin) with the pin a marked slot publishes; false (nothing run)
// when it is empty. Any thread may write, and several at once.
template <class Write>
bool write_through_marked_slot(const std::atomic<tag_pin_dummy*>& slot, Write&& write) {
  namespace d = pin_slot_detail;
  d::write_marks& marks = d::tl_marks ? *d::tl_marks : d::claim_marks();
  const int level = marks.depth;
  if (level == d::write_marks::kDepth) return false;  // nested deeper than any packet path goes
  marks.slots[level].store(&slot, d::kMarkOrder);
  marks.depth = level + 1;
  d::order_mark_before_read();
  tag_pin_dummy* pin = slot.load(d::kLookOrder);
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
