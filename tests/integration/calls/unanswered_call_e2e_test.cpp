// A call nobody answers, over the real SDK and on the phone's call screen the
// program shows: bob's side rings and never answers, and ann's call gives up
// by itself on the rig's manual clock. A buddy call gives up 60 s after its
// last ringing report, a call to a number 120 s after it (kamailio routes
// the number to bob); until then the screen shows the call, then it is
// dismissed and the call is over.
#include <functional>
#include <memory>
#include <string>

#include "calls/vl_media_call_view_controller.h"
#include "calls_e2e_fixture.h"

namespace {

using calls::KMediaCall;
using calls::KMediaCallPtr;
using calls::VLMediaCallViewController;
using calls_e2e::CallLayerEndToEnd;

constexpr const char* kBobsNumber = "15550100";

class UnansweredCalls : public CallLayerEndToEnd {
 protected:
  void SetUp() override {
    proxy_defines = {"WITH_NUMBERS", std::string("NUMBER=\"") + kBobsNumber + "\"", "NUMBER_OWNER=\"bob\""};
    CallLayerEndToEnd::SetUp();
  }
  calls::KPMediaCallScreenPtr makeCallScreen(const KMediaCallPtr&) override { return phoneCallScreen(); }
  std::shared_ptr<VLMediaCallViewController> screen() { return phoneScreen(); }
  // The screen shows the placed call: its footer with "Calling...".
  bool screenShowsTheCall() {
    auto shown = screen();
    return shown && shown->footerView() && !shown->footerView()->isHidden() &&
           shown->messageLabel()->text() == "Calling...";
  }
  // A second at a time: the ringing call has no media to step, and the
  // proxy's own INVITE timer (real time) stays far off.
  void turnSeconds(int seconds) {
    for (int i = 0; i < seconds; ++i) {
      clock->advance(1000);
      fnd::RunLoop::main().runFor(fnd::Ms(2));
    }
  }
  // Whether the call stops ringing while the clock stands still: the SDK's
  // threads and the main loop are given their time (5 s of real time).
  bool stopsRingingNow(const KMediaCallPtr& call) {
    return clock->settleUntil([&] {
      fnd::RunLoop::main().runFor(fnd::Ms(2));
      return call->status() != KMediaCall::kStatusRinging;
    });
  }
};

TEST_F(UnansweredCalls, ABuddyCallGivesUpAfterAMinuteOfRingingACallToANumberAfterTwo) {
  ASSERT_NO_FATAL_FAILURE(annLogsIn());
  ASSERT_NO_FATAL_FAILURE(bobLogsIn());
  struct Case {
    const char* what;
    std::function<void()> place;
    int giveUpSeconds;
  };
  const Case cases[] = {
      {"a buddy call", [this] { manager_->makeVoiceCallFor("bob"); }, 60},
      {"a call to a number", [this] { manager_->makePstnCallFor(kBobsNumber); }, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const size_t calls = bobIncomingCount();
    const size_t reports = bob.app.seen().size();
    c.place();
    const KMediaCallPtr call = manager_->activeCall();
    ASSERT_TRUE(call);
    ASSERT_TRUE(until([&] { return bobIncomingCount() > calls; })) << proxy.log();
    void* const b = bobsIncoming();
    // bob's phone rings: the ringing report starts ann's give-up time.
    kmsdk_incoming_ack(bob_, b);
    ASSERT_TRUE(until([&] { return call->status() == KMediaCall::kStatusRinging; })) << proxy.log();
    ASSERT_TRUE(screenShowsTheCall());

    const auto shown = screen();
    turnSeconds(c.giveUpSeconds - 1);
    EXPECT_FALSE(stopsRingingNow(call)) << "gave up before " << c.giveUpSeconds << " s";
    EXPECT_TRUE(screenShowsTheCall());

    turnSeconds(1);
    EXPECT_TRUE(stopsRingingNow(call)) << "still ringing after " << c.giveUpSeconds << " s";
    ASSERT_TRUE(until([&] { return manager_->activeCall() == nullptr; })) << proxy.log();
    EXPECT_TRUE(shown->footerView()->isHidden()) << "the screen is dismissed";
    EXPECT_TRUE(until([&] { return bobReportedSince(reports, b, 11); })) << "bob's ringing ends";
    kmsdk_destroy_session(bob_, b);
  }
}

}  // namespace
