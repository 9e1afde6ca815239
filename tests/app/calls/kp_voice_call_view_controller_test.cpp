// The tablet's voice call screen: its status texts and controls, the dial pad
// growing over the screen and the tones it sends, the telephone look of calls
// to numbers, and the proximity sensor only while the screen is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "support/tablet_call_fixture.h"
#include "ui/animation.h"
#include "ui/application.h"
#include "glyph_brightness.h"
#include "ui/renderer.h"

namespace tabletcalltest {
namespace {

using calls::KMediaCall;
using calls::KPVoiceCallViewController;

// Drives the voice call screen in three ways, by statuses set on the call, by events reported
// through the SDK double and by taps, and reads the result from labels, buttons, running
// animations and recorded SDK calls. A test that goes through several calls ends each one in the
// same order: dismiss the screen, set the call to finished, run the main loop. Only then may the
// next call start. State at an animation's start and at its end is checked separately, with
// advance() between them.
TEST_F(TabletCallTest, VoiceStatusTextsAndControls) {
  struct Case {
    int type;
    bool dialpad;
  } cases[] = {{KMediaCall::kTypeVoice, false}, {KMediaCall::kTypePhone, true}};
  for (const auto& c : cases) {
    auto call = placedCall(c.type);
    ASSERT_NE(call, nullptr);
    auto screen = voiceScreen(call);
    screen->showOutgoingCall();
    call->setStatus(KMediaCall::kStatusConnecting);
    EXPECT_EQ(screen->callStatusLabel()->text(), "Calling...");
    for (const auto& b : {screen->muteButton(), screen->holdButton(), screen->speakerButton(), screen->dialpadButton()})
      EXPECT_FALSE(b->isEnabled());
    call->setStatus(KMediaCall::kStatusCalling);
    EXPECT_EQ(screen->callStatusLabel()->text(), "Calling...");  // an outgoing call keeps its text
    call->setStatus(KMediaCall::kStatusConnected);
    for (const auto& b : {screen->muteButton(), screen->holdButton(), screen->speakerButton()}) EXPECT_TRUE(b->isEnabled());
    EXPECT_EQ(screen->dialpadButton()->isEnabled(), c.dialpad) << c.type;
    EXPECT_EQ(screen->watermarkImageView()->image().isNull(), !c.dialpad);
    // Back from a hold of this side nothing changes.
    call->hold();
    screen->muteButton()->setEnabled(false);
    call->resume();
    EXPECT_FALSE(screen->muteButton()->isEnabled());
    screen->dismiss();
    call->setStatus(KMediaCall::kStatusFinished);
    runMain();
  }
  auto call = incomingCall("bob");
  auto screen = voiceScreen(call);
  screen->showIncomingCallInMode(false);
  EXPECT_EQ(screen->callStatusLabel()->text(), "is calling you...");
  EXPECT_EQ(screen->notificationBody(), "is calling you...");
}

using callstest::glyphBrightness;

// A control that cannot be used shows faded beside those that can: the
// keypad on a call that is not to a number, every control before the call
// connects.
TEST_F(TabletCallTest, ControlsThatCannotBeUsedLookFaded) {
  // Only a call to a number may use the keypad, so the same button must look faded in the first
  // case and lively in the second.
  struct Case {
    int type;
    bool dialpad;
  } cases[] = {{KMediaCall::kTypeVoice, false}, {KMediaCall::kTypePhone, true}};
  for (const auto& c : cases) {
    // Both cases run through the same lines, so the call type is added to each failure message.
    SCOPED_TRACE(c.type);
    auto call = placedCall(c.type);
    auto screen = voiceScreen(call);
    screen->showOutgoingCall();
    call->setStatus(KMediaCall::kStatusConnecting);
    runMain();
    // The look of a usable button is measured on this very screen: mute is enabled for one drawing
    // and then disabled again, because the loop below expects to find it faded.
    const double muteEnabledLook = [&] {
      screen->muteButton()->setEnabled(true);
      const double look = glyphBrightness(*screen->muteButton());
      screen->muteButton()->setEnabled(false);
      return look;
    }();
    // Guards the comparisons that follow. With a reference of 0.9 a faded button must stay below
    // 0.45; with a reference that was itself dark, being below half of it would say little.
    EXPECT_GT(muteEnabledLook, 0.8);
    for (const auto& b : {screen->muteButton(), screen->holdButton(), screen->speakerButton(), screen->dialpadButton()})
      EXPECT_LT(glyphBrightness(*b), muteEnabledLook / 2) << b->accessibilityLabel() << " while connecting";
    call->setStatus(KMediaCall::kStatusConnected);
    runMain();
    const double mute = glyphBrightness(*screen->muteButton());
    // The button as the connected call enables it must match the one enabled by hand, which ties
    // both halves of the test to one reference.
    EXPECT_NEAR(mute, muteEnabledLook, 0.05);
    EXPECT_NEAR(glyphBrightness(*screen->holdButton()), mute, 0.05);
    if (c.dialpad)
      EXPECT_NEAR(glyphBrightness(*screen->dialpadButton()), mute, 0.05);
    else
      EXPECT_LT(glyphBrightness(*screen->dialpadButton()), mute / 2) << "drawn like the controls that work";
    screen->dismiss();
    call->setStatus(KMediaCall::kStatusFinished);
    runMain();
  }
}

// The other side's hold, as the SDK reports it, takes the call time's place
// until it resumes, through this side's own hold and resume and through the
// screen being covered and shown again.
TEST_F(TabletCallTest, TheOtherSidesHoldShowsInTheCallTimesPlaceUntilItResumes) {
  // Follows one call through the other side's hold, this side's hold on top of it, and the screen
  // being covered. Only the report of the resume may bring the call time back.
  auto call = placedCall(KMediaCall::kTypeVoice);
  auto screen = voiceScreen(call);
  screen->showOutgoingCall();
  driver->runUntilIdle();
  call->setStatus(KMediaCall::kStatusConnected);
  screen->startShowingActiveCall();
  driver->runUntilIdle();
  // Both labels are fetched once and read to the end of the test, so the screen has to change
  // their contents and not replace them.
  const auto& status = screen->callStatusLabel();
  const auto& time = screen->callTimerLabel();
  // Reports event 6 for this call, as the SDK would, where kind 1 starts the other side's hold and
  // kind 2 ends it. The data outlives the run of the loop, so its address stays valid while the
  // event is handled.
  auto reportInfo = [&](int kind) {
    kmsdk_event_call_info_data data{kind, 0, 0};
    sdk().report(call->nativeHandle(), 6, &data);
    driver->runUntilIdle();
  };
  ASSERT_EQ(time->text(), "0:00");
  ASSERT_EQ(status->text(), "");

  reportInfo(1);
  ASSERT_TRUE(call->remoteHold());
  EXPECT_EQ(status->text(), "On Remote Hold");
  EXPECT_FALSE(status->isHidden());
  EXPECT_TRUE(time->isHidden()) << "the hold takes the call time's place";
  // The notice is longer than the time whose place it takes, so its text must also fit there
  // without being cut.
  EXPECT_TRUE(driver->cutTexts().empty());

  // This side's hold and the other side's are kept apart: the first tap makes the status held, the
  // second makes it connected, and remote hold remains through both.
  ASSERT_TRUE(driver->tap(*screen->holdButton()));
  ASSERT_EQ(call->status(), KMediaCall::kStatusHeld);
  ASSERT_TRUE(driver->tap(*screen->holdButton()));
  ASSERT_EQ(call->status(), KMediaCall::kStatusConnected);
  // These two seconds pass while the time is hidden, and they are the 0:02 expected at the end.
  advance(2);
  EXPECT_EQ(status->text(), "On Remote Hold") << "the other side still holds";
  EXPECT_TRUE(time->isHidden());

  // Covered and shown again: the resume is still heard.
  screen->viewWillDisappear(false);
  // Appearing again must both restore the notice and leave the screen able to hear the report that
  // follows.
  screen->viewWillAppear(false);
  EXPECT_EQ(status->text(), "On Remote Hold");
  EXPECT_TRUE(time->isHidden());

  reportInfo(2);
  EXPECT_EQ(status->text(), "");
  EXPECT_FALSE(time->isHidden());
  // The timer is only hidden during the hold, not stopped: it shows 0:02 and not 0:00.
  EXPECT_EQ(time->text(), "0:02") << "the call time ran on";
}

// The first tap on the button opens the pad and the second closes it. Each time the pad's final
// transform is set at once, and the button's background changes only when the 0.3 seconds are
// over.
TEST_F(TabletCallTest, TheDialPadGrowsOverTheScreenAndSendsTones) {
  auto call = placedCall(KMediaCall::kTypePhone);
  auto screen = voiceScreen(call);
  screen->showOutgoingCall();
  call->setStatus(KMediaCall::kStatusConnected);
  driver->runUntilIdle();
  ASSERT_TRUE(driver->tap(*screen->dialpadButton()));
  auto keypad = screen->keypadViewController();
  ASSERT_NE(keypad, nullptr);
  // Held separately because the screen drops its keypad controller as soon as closing begins,
  // while this view is still shrinking.
  auto pad = keypad->view();
  EXPECT_EQ(pad->superview(), screen->view().get());
  EXPECT_EQ(pad->bounds().size, (ui::Size{320, 244}));
  const ui::Rect bounds = screen->view()->bounds();
  EXPECT_EQ(pad->center(), (ui::Point{std::floor(bounds.width() / 2), std::floor(bounds.height() / 2)}));
  EXPECT_EQ(pad->layer().cornerRadius, 5);
  EXPECT_EQ(pad->layer().borderWidth, 2);
  // Already at full size although the animation has just begun, since the transform gives the
  // value the animation leads to.
  EXPECT_EQ(pad->transform(), ui::Transform::identity());
  ASSERT_EQ(ui::Animation::running().size(), 1u);
  EXPECT_EQ(ui::Animation::running().front().duration, 0.3);
  EXPECT_TRUE(screen->dialpadButton()->backgroundImageForState(ui::kStateNormal).isNull());
  advance(0.3);
  EXPECT_FALSE(screen->dialpadButton()->backgroundImageForState(ui::kStateNormal).isNull());

  // The pad counts its keys by place, so code 10 is the star, 11 is the zero and 12 is the hash.
  // Code 11 must therefore send 0 and code 12 must send 11; sending the code unchanged would be
  // right only up to 10.
  struct Key {
    int code;
    int64_t digit;  // as the SDK numbers it: 0-9, 10 "*", 11 "#"
  } keys[] = {{1, 1}, {9, 9}, {10, 10}, {11, 0}, {12, 11}};
  int notices = 0;
  screen->setPhoneNumberObserver([&notices](bool) { ++notices; });
  for (const auto& k : keys) {
    // Cleared before each tap, so that exactly one tone can be matched to the key just pressed.
    sdk().clearCalls();
    ASSERT_TRUE(driver->tap(*keypad->toneButton(k.code)));
    auto sent = sdk().callsNamed("kmsdk_send_dtmf");
    ASSERT_EQ(sent.size(), 1u) << k.code;
    EXPECT_EQ(sent.front().ints.front(), k.digit) << k.code;
  }
  // The observer hears of each key twice, so five keys give ten notices.
  EXPECT_EQ(notices, 10);
  sdk().clearCalls();
  // Codes run from 1 to 12; the values just outside at either end must send no tone.
  screen->keyPressed(0);
  screen->keyPressed(13);
  EXPECT_EQ(sdk().count("kmsdk_send_dtmf"), 0u);

  ASSERT_TRUE(driver->tap(*screen->dialpadButton()));
  EXPECT_EQ(screen->keypadViewController(), nullptr);
  // Closing shrinks the pad to a thousandth, 0.32 points of its 320, and the view leaves its
  // parent only when that animation has ended.
  EXPECT_EQ(pad->transform(), ui::Transform::scale(0.001, 0.001));
  EXPECT_EQ(pad->superview(), screen->view().get());
  advance(0.3);
  EXPECT_EQ(pad->superview(), nullptr);
  EXPECT_TRUE(screen->dialpadButton()->backgroundImageForState(ui::kStateNormal).isNull());
}

// Tries the three situations in turn: a device without a sensor, a shown screen on a device with
// one, and a call that came in the background and is only notified.
TEST_F(TabletCallTest, ProximityRunsOnlyWhileTheScreenIsShown) {
  // The tablet has no sensor: nothing is observed and the screen never blanks.
  auto call = incomingCall("bob");
  auto screen = voiceScreen(call);
  screen->showIncomingCallInMode(false);
  EXPECT_FALSE(screen->observesProximity());
  // The state is forced although nothing watches it, to show that the screen does not react.
  ui::Proximity::shared().setState(true);
  EXPECT_FALSE(screen->view()->isHidden());
  screen->dismiss();
  call->setStatus(KMediaCall::kStatusFinished);
  runMain();

  // A device with a sensor.
  ui::DeviceProfile phone = ui::DeviceProfile::phone();
  // Set before the next screens are made; from here on the calls run on a device that has a
  // sensor.
  ui::Device::current().setProfile(phone);
  struct Case {
    bool background;
    bool monitoring;
  } cases[] = {{false, true}, {true, false}};
  for (const auto& c : cases) {
    auto next = incomingCall("bob");
    ASSERT_NE(next, nullptr);
    auto shown = voiceScreen(next);
    shown->showIncomingCallInMode(c.background);
    EXPECT_EQ(ui::Proximity::shared().isMonitoringEnabled(), c.monitoring) << c.background;
    EXPECT_EQ(shown->observesProximity(), c.monitoring);
    if (c.monitoring) {
      // Near hides the whole view and far brings it back, so the screen must be observing and not
      // merely have switched the sensor on.
      ui::Proximity::shared().setState(true);
      EXPECT_TRUE(shown->view()->isHidden());
      ui::Proximity::shared().setState(false);
      EXPECT_FALSE(shown->view()->isHidden());
    } else {
      // Dismissing a notification-only call leaves another screen's sensor alone.
      ui::Proximity::shared().setMonitoringEnabled(true);
    }
    shown->dismiss();
    // In the first case the screen switched the sensor on, so dismissing it switches it off. In
    // the second the test did, standing in for another screen, and it must still be on.
    EXPECT_EQ(ui::Proximity::shared().isMonitoringEnabled(), !c.monitoring) << c.background;
    EXPECT_FALSE(shown->observesProximity());
    // The sensor object is shared, so what the second case switched on is switched off by hand.
    ui::Proximity::shared().setMonitoringEnabled(false);
    next->setStatus(KMediaCall::kStatusFinished);
    runMain();
  }
}

// Dismissing the screen must also close a popover it holds, which would otherwise remain after the
// view it points at has gone.
TEST_F(TabletCallTest, AHeldPopoverClosesWithTheScreen) {
  auto call = placedCall(KMediaCall::kTypeVoice);
  auto screen = voiceScreen(call);
  screen->showOutgoingCall();
  auto popover = ui::PopoverController::create(std::make_shared<ui::ViewController>());
  popover->setDelegate(std::static_pointer_cast<ui::PopoverControllerDelegate>(screen));
  popover->presentFromRect({0, 0, 10, 10}, screen->view(), 15, false);
  screen->setPopoverController(popover);
  ASSERT_TRUE(popover->isPopoverVisible());
  screen->dismiss();
  EXPECT_FALSE(popover->isPopoverVisible());
  // The delegate method is called directly; it is where the screen lets go of the popover it was
  // given.
  screen->popoverControllerDidDismissPopover(*popover);
  EXPECT_EQ(screen->popoverController(), nullptr);
}

}  // namespace
}  // namespace tabletcalltest
