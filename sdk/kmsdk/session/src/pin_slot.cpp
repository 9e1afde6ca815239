#include "pin_slot.h"

#include <cinttypes>
#include <cstdint>
#include <mutex>

#include "kcl/log.h"
#include "kcl/sys/system.h"

namespace kmsdk {

void take_pin_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, tag_pin_dummy* pin, const char* context,
                   const char* what) {
  if (!published) return;  // never filled: nothing can hold it
  int tries = 0;
  for (;;) {
    tag_pin_dummy* expected = pin;
    if (slot.compare_exchange_strong(expected, nullptr)) break;
    kcl::sys::sleep(2);
    if (++tries == 3001) {
      kcl_log_error("kmsdk", context, "unable to lock %s, active_pin=[0x%" PRIxPTR "], test=[0x%" PRIxPTR "]", what,
                    reinterpret_cast<uintptr_t>(slot.load()), reinterpret_cast<uintptr_t>(pin));
    }
  }
  published = false;
}

bool publish_pin_slot(std::atomic<tag_pin_dummy*>& slot, tag_pin_dummy* pin) {
  tag_pin_dummy* empty = nullptr;
  return slot.compare_exchange_strong(empty, pin);
}

namespace pin_slot_detail {

namespace {

std::mutex g_claims;
std::atomic<write_marks*> g_first_marks{nullptr};

// Gives the thread's record back when the thread ends.
struct marks_release {
  write_marks* marks = nullptr;
  ~marks_release() {
    if (marks) marks->in_use.store(false, std::memory_order_release);
  }
};

}  // namespace

constinit thread_local write_marks* tl_marks = nullptr;

write_marks& claim_marks() {
  thread_local marks_release release;
  std::lock_guard lock(g_claims);
  write_marks* marks = g_first_marks.load(std::memory_order_acquire);
  while (marks && marks->in_use.load(std::memory_order_acquire)) marks = marks->next;
  if (!marks) {
    marks = new write_marks;  // kept for the process's life: an owner may look at it any time
    marks->next = g_first_marks.load(std::memory_order_relaxed);
    // In the same single order as the marks: an owner that looks after a
    // mark made through this record finds the record.
    g_first_marks.store(marks, std::memory_order_seq_cst);
  }
  marks->in_use.store(true, std::memory_order_relaxed);
  release.marks = marks;
  tl_marks = marks;
  return *marks;
}

// Whether some thread's record marks `slot` now. Sequentially consistent,
// as the emptying before it and the marks themselves are.
bool slot_marked(const void* slot) {
  for (write_marks* m = g_first_marks.load(std::memory_order_seq_cst); m; m = m->next) {
    for (const auto& s : m->slots) {
      if (s.load(std::memory_order_seq_cst) == slot) return true;
    }
  }
  return false;
}

}  // namespace pin_slot_detail

void withdraw_marked_slot(std::atomic<tag_pin_dummy*>& slot, bool& published, const char* context,
                          const char* what) {
  if (!published) return;  // never filled: nothing can be writing through it
  tag_pin_dummy* pin = slot.exchange(nullptr, std::memory_order_seq_cst);
  for (int tries = 1; pin_slot_detail::slot_marked(&slot); ++tries) {
    kcl::sys::sleep(2);
    if (tries == 3000) {
      kcl_log_error("kmsdk", context, "unable to lock %s, writes still in flight on pin [0x%" PRIxPTR "]", what,
                    reinterpret_cast<uintptr_t>(pin));
    }
  }
  published = false;
}

}  // namespace kmsdk
