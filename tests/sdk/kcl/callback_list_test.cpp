// Callback lists and the SDK exception.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kcl/callback_list.h"
#include "kcl/exception.h"
#include "support/log_capture.h"

namespace {

using fn = void (*)(int, void*, void*);

struct Calls {
  std::vector<std::pair<int, void*>> seen;
};
// The context argument is already used to tell the registrations apart, so the callback reaches
// its record through this global. It is valid only while a fixture exists, and for one fixture at
// a time.
Calls* gCalls = nullptr;
void record(int code, void*, void* context) { gCalls->seen.push_back({code, context}); }

template <class List>
class CallbackLists : public ::testing::Test {
 protected:
  CallbackLists() { gCalls = &calls; }
  ~CallbackLists() override { gCalls = nullptr; }
  Calls calls;
  List list;
};
using ListTypes = ::testing::Types<kcl::callback_list<fn>, kcl::st_callback_list<fn>>;
// Each typed test below runs once per list type, so both lists must keep the same rules there.
TYPED_TEST_SUITE(CallbackLists, ListTypes);

TYPED_TEST(CallbackLists, NotifyCallsInRegistrationOrderWithOwnContexts) {
  int a = 0, b = 0;
  this->list.add(&record, &a);
  this->list.add(&record, &b);
  this->list.notify(7, nullptr);
  ASSERT_EQ(this->calls.seen.size(), 2u);
  EXPECT_EQ(this->calls.seen[0], (std::pair<int, void*>{7, &a}));
  EXPECT_EQ(this->calls.seen[1], (std::pair<int, void*>{7, &b}));
}

TYPED_TEST(CallbackLists, RemovingTwiceOrAStrangerChangesNothing) {
  int a = 0;
  auto item = this->list.add(&record, &a);
  this->list.remove(item.get());
  this->list.remove(item.get());
  // Never added to the list, although it carries the same function and context as the item removed
  // before.
  kcl::cbitem<fn> stranger{&record, &a};
  this->list.remove(&stranger);
  this->list.notify(1, nullptr);
  EXPECT_TRUE(this->calls.seen.empty());
}

// Tries to take itself off the list from inside its own callback. The call is counted first,
// because remove() raises and the rest of the callback would not run.
struct SelfRemoving {
  kcl::callback_list<fn>* list = nullptr;
  const kcl::cbitem<fn>* item = nullptr;
  int calls = 0;
  static void callback(int, void*, void* context) {
    auto* self = static_cast<SelfRemoving*>(context);
    ++self->calls;
    self->list->remove(self->item);
  }
};

TEST(CallbackList, ChangeWhileFiringRaisesAndKeepsTheList) {
  kcl::callback_list<fn> list;
  SelfRemoving a, b;
  a.list = b.list = &list;
  a.item = list.add(&SelfRemoving::callback, &a).get();
  b.item = list.add(&SelfRemoving::callback, &b).get();
  try {
    // The exception from remove() passes out through notify(), so the first callback ends the
    // round and b is not called.
    list.notify(1, nullptr);
    FAIL() << "no exception";
  } catch (const kcl::exception& e) {
    EXPECT_STREQ(e.what(), "remove() side effect");
  }
  EXPECT_EQ(list.size(), 2u);
  EXPECT_EQ(a.calls, 1);
  // The firing mark was cleared: the list can change again.
  list.remove(a.item);
  EXPECT_EQ(list.size(), 1u);
}

TEST(CallbackList, UnlockedListRemovesByFunctionAndContext) {
  kcl::st_callback_list<fn> list;
  int a = 0, b = 0;
  list.add(&record, &a);
  list.add(&record, &b);
  // Both items share the function; the context decides, so only the one with &a goes.
  list.remove(&record, &a);
  EXPECT_EQ(list.size(), 1u);
  list.free_items();
  EXPECT_EQ(list.size(), 0u);
}

TEST(Exception, RaiseLogsTheBannerAndCutsLongMessages) {
  kcltest::LogCapture log;
  std::string long_text(600, 'm');
  int line = 0;
  try {
    // The log banner carries the line of the raise. The macro must stay on the line right after
    // this one, or the expected number is wrong.
    line = __LINE__ + 1;
    KCL_RAISE("cat", "cat_log", "%s", long_text.c_str());
  } catch (const kcl::exception& e) {
    // Of the 600 characters 511 remain; the same cut is expected in the log text below.
    EXPECT_EQ(std::string(e.what()), long_text.substr(0, 511));
  }
  std::string expected = "[E] [cat -  - cat_log] \r\n\r\n~~~~~~~**####**####**####****####~~~~~~ exception: " +
                         std::string(__FILE__) + "(" + std::to_string(line) + ")\r\n: " + long_text.substr(0, 511) +
                         "\r\n\r\n\n";
  EXPECT_TRUE(log.contains(expected)) << log.text();
}

TEST(Exception, QuietRaiseWritesNothing) {
  kcltest::LogCapture log;
  // The exception is still raised; only the log line is left out.
  EXPECT_THROW(KCL_RAISE_QUIET("%s", "quiet"), kcl::exception);
  EXPECT_FALSE(log.contains("exception"));
}

}  // namespace
