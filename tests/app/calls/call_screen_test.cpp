// The phone's call screen driven by the call manager over the recording SDK:
// placed and incoming calls, the footers' buttons, the call time, hold, the
// keypad, the background notification, video with its preview and controls,
// and the caller's name from ids that are empty, long or not UTF-8.
#include <gtest/gtest.h>

#include <algorithm>

#include "calls/call_screen_common.h"
#include "fnd/paths.h"
#include "fnd/text.h"
#include "support/call_screen_fixture.h"
#include "ui/application.h"
#include "glyph_brightness.h"
#include "ui/renderer.h"
#include "ui/system_services.h"

namespace callscreentest {
namespace {

using calls::KMediaCall;
using calls::VLMediaCallViewController;

// Below an hour the minutes carry no leading zero; from an hour on they are padded to two digits.
// 3725 s is 1 x 3600 + 2 x 60 + 5, hence "1:02:05". The pairs 59/60 and 3599/3600 sit on either
// side of each change of form, and a negative time reads as zero.
TEST(CallTimeText, MinutesBelowAnHourHoursFromIt) {
  const std::pair<long long, const char*> cases[] = {{0, "0:00"},      {59, "0:59"},      {60, "1:00"},
                                                     {3599, "59:59"},  {3600, "1:00:00"}, {3725, "1:02:05"},
                                                     {36000, "10:00:00"}, {-5, "0:00"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(calls::callTimeText(seconds), text) << seconds;
}

// Placing the call builds the screen at once, but the SDK session starts from the run loop. The
// checks before runUntilIdle therefore see a screen with no session behind it, and moving them
// below it would lose that order.
TEST_F(CallScreenTest, AnOutgoingVoiceCallShowsCallingAndStartsAtTheNextTurn) {
  auto call = placeCall();
  ASSERT_TRUE(call);
  auto s = screen();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mode(), 0);
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_TRUE(ui::Proximity::shared().isMonitoringEnabled());
  EXPECT_FALSE(sdkCalled("kmsdk_initiate_outgoing_session")) << "not before the next turn";
  driver_->runUntilIdle();
  EXPECT_TRUE(sdkCalled("kmsdk_initiate_outgoing_session"));

  EXPECT_EQ(s->view()->superview(), window_.get()) << "the screen took the main view's place";
  EXPECT_EQ(appDelegate_->mainView()->superview(), nullptr);
  // This frame is in the window's coordinates, the main view's old place under the 20-point status
  // bar. The footer's frame below is in the screen's own: 380 + 80 = 460 puts it at the screen's
  // foot.
  EXPECT_EQ(s->view()->frame(), ui::Rect(0, 20, 320, 460));
  EXPECT_EQ(s->nameLabel()->text(), "bob");
  EXPECT_EQ(s->messageLabel()->text(), "Calling...");
  EXPECT_FALSE(s->displayImageView()->image().isNull()) << "default_display_image.png";
  EXPECT_EQ(s->headerView()->backgroundColor(), ui::Color::white(0, 0.7));
  auto footer = VLMediaCallViewController::outgoingCallFooter();
  EXPECT_EQ(s->footerView(), footer->view());
  EXPECT_EQ(footer->view()->frame(), ui::Rect(0, 380, 320, 80));
  // End Call has the footer's width to itself while Hide Keypad is hidden: 20 + 280 leaves 20 of
  // the 320 on the right as well. The keypad test relies on this same frame coming back.
  EXPECT_EQ(footer->endCallButton()->frame(), ui::Rect(20, 19, 280, 43));
  EXPECT_TRUE(footer->hideKeypadButton()->isHidden());
  EXPECT_TRUE(shows(*s->voiceControls()->view()));
  EXPECT_FALSE(s->voiceControls()->dialpadButton()->isEnabled()) << "a computer call has no dialpad";
  EXPECT_EQ(s->voiceControls()->muteButton()->accessibilityLabel(), "Mute");
}

// Asking for one of these labels or buttons is what creates it, so each count of subviews has to
// be read before the accessor is called. A check that merely looks at a label changes the view
// tree.
TEST_F(CallScreenTest, LabelsAndButtonsNotShownYetAreMadeWhereTheyWouldHaveBeen) {
  // A placed voice call's screen is made without the hold label, the video
  // call time and hold label, and its footer without Hide Keypad; each is
  // made when it is first asked for, stacked and sized as if the screen had
  // been made with it and resized since.
  placeCall();
  driver_->runUntilIdle();
  auto s = screen();
  ASSERT_TRUE(s);
  auto footer = VLMediaCallViewController::outgoingCallFooter();
  EXPECT_EQ(s->headerView()->subviews().size(), 4u);
  EXPECT_EQ(footer->view()->subviews().size(), 1u);
  // Counted before the video labels are asked for, so that the growth by two further down can be
  // put down to them.
  const size_t rootViews = s->view()->subviews().size();

  const auto& hold = s->voiceHoldMessageLabel();
  ASSERT_EQ(s->headerView()->subviews().size(), 5u);
  EXPECT_EQ(s->headerView()->subviews().back(), hold);
  EXPECT_EQ(hold->frame(), ui::Rect(92, 46, 90, 26));
  EXPECT_TRUE(hold->isHidden());

  const auto& hide = footer->hideKeypadButton();
  ASSERT_EQ(footer->view()->subviews().size(), 2u);
  EXPECT_EQ(footer->view()->subviews().back(), hide);
  EXPECT_TRUE(hide->isHidden());

  // The screen is resized before the video labels exist. They must be laid out for the width they
  // find, not the 320 the screen was made with: the 90-wide hold label lands at (480 - 90) / 2 =
  // 195.
  s->view()->setFrame({0, 20, 480, 300});
  const auto& timer = s->videoTimerLabel();
  const auto& videoHold = s->videoHoldMessageLabel();
  const auto& views = s->view()->subviews();
  ASSERT_EQ(views.size(), rootViews + 2);
  const auto header = std::find(views.begin(), views.end(), s->headerView());
  // Subviews are in stacking order, later ones in front. The two labels have to follow the header
  // directly rather than go to the end of the list, and this guards the reads of header[1] and
  // header[2].
  ASSERT_LT(header + 2, views.end());
  EXPECT_EQ(header[1], timer);
  EXPECT_EQ(header[2], videoHold);
  EXPECT_EQ(timer->frame(), ui::Rect(0, 8, 480, 26)) << "as wide as the screen";
  EXPECT_EQ(videoHold->frame(), ui::Rect(195, 8, 90, 26)) << "kept in the middle";
  EXPECT_TRUE(timer->isHidden());
  EXPECT_TRUE(videoHold->isHidden());
  EXPECT_EQ(s->videoTimerLabel(), timer) << "made once";
}

using callstest::glyphBrightness;

// Works on the drawn pixels, not just the enabled flag, because a button can be disabled and still
// look usable. The voice call gives a dead keypad and the phone call a live one, each measured
// against Mute in the same picture.
TEST_F(CallScreenTest, AKeypadThatCannotBeUsedLooksFadedBesideMuteAndHold) {
  const struct {
    int type;
    const char* to;
    bool dialpad;
  } cases[] = {{KMediaCall::kTypeVoice, "bob", false}, {KMediaCall::kTypePhone, "5551234", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    auto call = placeCall(c.type, c.to);
    ASSERT_TRUE(call);
    driver_->runUntilIdle();
    auto s = screen();
    // Hold is enabled by the connection, so without this the hold button would be no fair example
    // of a working control.
    connectCall();
    auto controls = s->voiceControls();
    ASSERT_EQ(controls->dialpadButton()->isEnabled(), c.dialpad);
    ASSERT_TRUE(controls->muteButton()->isEnabled());
    ASSERT_TRUE(controls->holdButton()->isEnabled());
    const double mute = glyphBrightness(*controls->muteButton());
    const double dialpad = glyphBrightness(*controls->dialpadButton());
    EXPECT_GT(mute, 0.8);
    EXPECT_NEAR(glyphBrightness(*controls->holdButton()), mute, 0.05);
    // Mute sets the scale. If it measures 0.9, a working keypad has to fall within 0.85 to 0.95
    // and a faded one below 0.45.
    if (c.dialpad)
      EXPECT_NEAR(dialpad, mute, 0.05);
    else
      EXPECT_LT(dialpad, mute / 2) << "drawn like the controls that work";
    // The call is ended and the loop drained within the pass, so the next placeCall starts with no
    // call or screen left from this one.
    endCall();
    driver_->runUntilIdle();
  }
}

TEST_F(CallScreenTest, AVoiceCallHidesItsScreenWhileSomethingIsNearTheSensor) {
  placeCall();
  auto s = screen();
  ASSERT_TRUE(ui::Proximity::shared().isMonitoringEnabled());
  ui::Proximity::shared().setState(true);
  EXPECT_TRUE(s->view()->isHidden());
  ui::Proximity::shared().setState(false);
  EXPECT_FALSE(s->view()->isHidden());
  // The sensor is covered again so that the view is hidden at the moment the call ends. Otherwise
  // the last check would pass without the screen having been brought back.
  ui::Proximity::shared().setState(true);
  endCall();
  EXPECT_FALSE(ui::Proximity::shared().isMonitoringEnabled());
  EXPECT_FALSE(s->view()->isHidden()) << "shown again when monitoring stops";
}

// Two halves: first a screen made by hand, with no manager behind it, shows the buttons disabled
// until the start notification; then a placed call shows that a press disables the button it came
// from.
TEST_F(CallScreenTest, FooterButtonsWaitForTheStartedCallAndActOnce) {
  connect();
  // A screen made before the manager reports the call started.
  auto call = KMediaCall::init();
  call->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(std::string("bob")));
  auto s = VLMediaCallViewController::create();
  s->setCall(call);
  auto incomingFooter = VLMediaCallViewController::incomingCallFooter();
  auto outgoingFooter = VLMediaCallViewController::outgoingCallFooter();
  s->showIncomingCallInMode(false);
  EXPECT_FALSE(incomingFooter->acceptButton()->isEnabled());
  EXPECT_FALSE(incomingFooter->declineButton()->isEnabled());
  EXPECT_FALSE(outgoingFooter->endCallButton()->isEnabled());
  // The tap may be refused outright or taken without effect; the check fails just when it was
  // taken and the call became connected.
  EXPECT_FALSE(driver_->tap(*incomingFooter->acceptButton()) && call->connected());
  // Posted by hand in the manager's stead. This notification alone enables the buttons and gives
  // both call-ending ones their tag, with no change to the call itself.
  fnd::NotificationCenter::defaultCenter().post(calls::kVLMediaControllerDelegateDidStartCallingNotification);
  EXPECT_TRUE(incomingFooter->acceptButton()->isEnabled());
  EXPECT_EQ(incomingFooter->declineButton()->tag(), calls::kCallEndingButtonTag);
  EXPECT_EQ(outgoingFooter->endCallButton()->tag(), calls::kCallEndingButtonTag);
  EXPECT_EQ(incomingFooter->acceptButton()->titleForState(ui::kStateNormal), "Accept");
  EXPECT_EQ(incomingFooter->declineButton()->titleForState(ui::kStateNormal), "Decline");
  s->dismiss();
  // The footers are reached through static accessors but live no longer than the screens. Dropping
  // this last reference is what makes the accessor return null on the next line.
  s.reset();
  EXPECT_EQ(VLMediaCallViewController::incomingCallFooter(), nullptr) << "the footers go with the last screen";

  auto placed = placeCall();
  driver_->runUntilIdle();
  auto footer = VLMediaCallViewController::outgoingCallFooter();
  ASSERT_TRUE(footer->endCallButton()->isEnabled());
  sdk().clearCalls();
  ASSERT_TRUE(driver_->tap(*footer->endCallButton()));
  EXPECT_FALSE(footer->endCallButton()->isEnabled());
  // The result is not checked, since a disabled button need not take the tap. What counts is that
  // a single hangup has been recorded since clearCalls.
  driver_->tap(*footer->endCallButton());
  EXPECT_EQ(sdk().callsNamed("kmsdk_hangup").size(), 1u) << "one press acts once";
}

// The steps add up on one clock: 1 s, then 58 more for 0:59, then 3725 - 59 = 3666 more for
// 1:02:05. The hold label and the call time share a place, so one showing means the other is
// hidden.
TEST_F(CallScreenTest, TheCallTimeRunsFromTheConnectionAndHoldSwapsWithIt) {
  placeCall();
  driver_->runUntilIdle();
  auto s = screen();
  connectCall();
  EXPECT_TRUE(s->isCallTimerRunning());
  EXPECT_EQ(s->messageLabel()->text(), "0:00");
  driver_->advance(1.0);
  EXPECT_EQ(s->messageLabel()->text(), "0:01");
  jump(58);
  EXPECT_EQ(s->messageLabel()->text(), "0:59");
  jump(3725 - 59);
  EXPECT_EQ(s->messageLabel()->text(), "1:02:05");

  EXPECT_TRUE(s->voiceControls()->holdButton()->isEnabled()) << "enabled by the connection";
  ASSERT_TRUE(driver_->tap(*s->voiceControls()->holdButton()));
  EXPECT_TRUE(s->call()->onHold());
  EXPECT_TRUE(shows(*s->voiceHoldMessageLabel()));
  EXPECT_EQ(s->voiceHoldMessageLabel()->text(), "On Hold");
  EXPECT_EQ(s->voiceHoldMessageLabel()->layer().borderColor, ui::Color::whiteColor());
  EXPECT_FALSE(shows(*s->messageLabel()));
  EXPECT_TRUE(s->voiceControls()->holdButton()->isSelected());
  ASSERT_TRUE(driver_->tap(*s->voiceControls()->holdButton()));
  EXPECT_FALSE(s->call()->onHold());
  EXPECT_FALSE(shows(*s->voiceHoldMessageLabel()));
  EXPECT_TRUE(shows(*s->messageLabel()));

  // Ending the call has to undo what placing it set up: the manager lets go of the screen, the
  // main view returns to the window, and the idle timer and proximity sensor go back to normal.
  endCall();
  EXPECT_EQ(manager_->callViewController(), nullptr);
  EXPECT_EQ(appDelegate_->mainView()->superview(), window_.get()) << "dismiss gives the main view back";
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_FALSE(ui::Proximity::shared().isMonitoringEnabled());
}

// The other side's hold, as the SDK reports it, shows on the hold label of
// either kind of call, under this side's own hold, until it resumes.
TEST_F(CallScreenTest, TheOtherSidesHoldShowsOnTheHoldLabelUntilItResumes) {
  for (const int type : {KMediaCall::kTypeVoice, KMediaCall::kTypeVideo}) {
    SCOPED_TRACE(type);
    auto call = placeCall(type);
    driver_->runUntilIdle();
    connectCall();
    auto s = screen();
    const bool video = type == KMediaCall::kTypeVideo;
    // Either kind of call has its own hold label and its own text beneath it. Choosing them here
    // lets the same steps run for both.
    const auto& label = video ? s->videoHoldMessageLabel() : s->voiceHoldMessageLabel();
    const auto& covered = video ? s->videoTimerLabel() : s->messageLabel();
    auto reportInfo = [&](int kind) {
      // The data lives on this stack frame, and the loop is drained before the lambda returns, so
      // it is still valid when the event is handled. Kind 1 sets the other side's hold and kind 2
      // lifts it.
      kmsdk_event_call_info_data data{kind, 0, 0};
      sdk().report(call->nativeHandle(), 6, &data);
      driver_->runUntilIdle();
    };
    const auto& hold = video ? s->videoControls()->holdButton() : s->voiceControls()->holdButton();
    ASSERT_FALSE(shows(*label));

    reportInfo(1);
    ASSERT_TRUE(call->remoteHold());
    EXPECT_TRUE(shows(*label));
    EXPECT_EQ(label->text(), "On Remote Hold");
    EXPECT_FALSE(shows(*covered));
    EXPECT_TRUE(driver_->cutTexts().empty()) << "the label is wide enough for its text";

    // This side holds too: its own hold is what the label says.
    ASSERT_TRUE(driver_->tap(*hold));
    EXPECT_TRUE(shows(*label));
    EXPECT_EQ(label->text(), "On Hold");
    // Lifting this side's hold must not clear the label, as the two holds are kept apart: the text
    // falls back to the remote one until kind 2 is reported.
    ASSERT_TRUE(driver_->tap(*hold));
    EXPECT_TRUE(shows(*label)) << "the other side still holds";
    EXPECT_EQ(label->text(), "On Remote Hold");

    reportInfo(2);
    EXPECT_FALSE(shows(*label));
    if (!video) {
      EXPECT_TRUE(shows(*covered)) << "the call time is back";
    }
    endCall();
  }
}

TEST_F(CallScreenTest, TheKeypadFlipsInForPhoneCallsDialsAndLeavesWithTheCall) {
  auto call = placeCall(KMediaCall::kTypePhone, "5551234");
  ASSERT_TRUE(call);
  driver_->runUntilIdle();
  auto s = screen();
  connectCall();
  auto dialpad = s->voiceControls()->dialpadButton();
  ASSERT_TRUE(dialpad->isEnabled()) << "a phone-number call";
  auto footer = VLMediaCallViewController::outgoingCallFooter();
  ASSERT_TRUE(driver_->tap(*dialpad));
  ASSERT_TRUE(s->keypadViewController());
  EXPECT_TRUE(shows(*s->keypadViewController()->view()));
  EXPECT_FALSE(shows(*s->voiceControls()->view()));
  EXPECT_EQ(footer->endCallButton()->frame().size, ui::Size(280, 43)) << "not before the flip ends";
  // The footer is rearranged when the flip ends, not when the button is tapped. After this End
  // Call has shrunk to Hide Keypad's size and the two share the row.
  driver_->advance(1.0);
  EXPECT_EQ(footer->endCallButton()->frame().size, footer->hideKeypadButton()->frame().size);
  EXPECT_TRUE(shows(*footer->hideKeypadButton()));
  // The keypad is scaled into the centre view.
  const ui::Rect pad = s->keypadViewController()->view()->frame();
  EXPECT_NEAR(pad.width(), 320 * 0.875, 0.5);
  EXPECT_NEAR(pad.midY(), s->centerView()->bounds().midY(), 0.5);

  sdk().clearCalls();
  // Key numbers are not the tones sent: key 11 goes out as 0 and key 12 as 11, while 1 and 10 pass
  // unchanged. Key 13 lies past the pad and must send nothing.
  for (int key : {1, 10, 11, 12, 13}) s->keyPressed(key);
  std::vector<int64_t> digits;
  // The digit is the last integer recorded for the call. A call recorded without any becomes -1,
  // which fails the comparison instead of reading the back of an empty vector.
  for (const auto& c : sdk().callsNamed("kmsdk_send_dtmf")) digits.push_back(c.ints.empty() ? -1 : c.ints.back());
  EXPECT_EQ(digits, (std::vector<int64_t>{1, 10, 0, 11})) << "1, *, 0, # and nothing for 13";

  // Ending the call hides the keypad as Hide Keypad does.
  ASSERT_TRUE(driver_->tap(*footer->endCallButton()));
  EXPECT_TRUE(sdkCalled("kmsdk_hangup"));
  driver_->advance(1.0);
  EXPECT_EQ(footer->endCallButton()->frame(), ui::Rect(20, 19, 280, 43));
}

TEST_F(CallScreenTest, AnIncomingCallIsAcceptedOrDeclinedFromItsFooter) {
  auto call = incoming("carol");
  ASSERT_TRUE(call);
  auto s = screen();
  EXPECT_EQ(s->messageLabel()->text(), "is calling you...");
  auto footer = VLMediaCallViewController::incomingCallFooter();
  EXPECT_EQ(s->footerView(), footer->view());
  ASSERT_TRUE(footer->acceptButton()->isEnabled());
  // Cleared so that the accept found below can have come from this tap and nothing earlier.
  sdk().clearCalls();
  ASSERT_TRUE(driver_->tap(*footer->acceptButton()));
  EXPECT_TRUE(sdkCalled("kmsdk_accept_incoming"));
  EXPECT_FALSE(footer->acceptButton()->isEnabled());
  // Accepting swaps the footer under the same screen, from Accept and Decline to End Call.
  EXPECT_EQ(s->footerView(), VLMediaCallViewController::outgoingCallFooter()->view());
  EXPECT_TRUE(shows(*s->voiceControls()->view()));
  // The End Call footer loads after the call started: the answerer can hang up.
  auto endFooter = VLMediaCallViewController::outgoingCallFooter();
  ASSERT_TRUE(endFooter->endCallButton()->isEnabled());
  EXPECT_EQ(endFooter->endCallButton()->tag(), calls::kCallEndingButtonTag);
  ASSERT_TRUE(driver_->tap(*endFooter->endCallButton()));
  EXPECT_TRUE(sdkCalled("kmsdk_hangup"));
  endCall();

  incoming("dave");
  auto declining = VLMediaCallViewController::incomingCallFooter();
  sdk().clearCalls();
  ASSERT_TRUE(driver_->tap(*declining->declineButton()));
  EXPECT_TRUE(sdkCalled("kmsdk_decline_incoming"));
}

TEST_F(CallScreenTest, InTheBackgroundOnlyANotificationAnnouncesTheCallAndDismissCancelsIt) {
  background_ = true;
  ui::Application::shared().setState(ui::ApplicationState::Background);
  auto call = incoming("carol/2", true);
  ASSERT_TRUE(call);
  auto s = screen();
  // Mode 1 is the screen made in the background: it exists and holds the call but is not put in
  // the window. The next test sees it turn to 0 when the call is continued.
  EXPECT_EQ(s->mode(), 1);
  ASSERT_EQ(notifications_->presented.size(), 1u);
  const ui::LocalNotification& n = notifications_->presented[0];
  // The caller "carol/2" is cut at the slash before it goes into the notification, both here and
  // in the body text.
  EXPECT_EQ(n.userInfo, (fnd::Dict{{"IncomingCall", "carol"}}));
  EXPECT_EQ(n.alertAction, "Accept");
  EXPECT_EQ(n.alertBody, "carol is inviting you to a\r\nvideo call...");
  EXPECT_EQ(n.soundName, calls::kLocalNotificationRingSound);
  // A right name would not show that there is a sound to play, so the file itself is looked for
  // among the resources.
  EXPECT_TRUE(std::filesystem::exists(fnd::Paths::resources() / "Sounds" / n.soundName));
  EXPECT_EQ(appDelegate_->mainView()->superview(), window_.get()) << "nothing else shows";
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());

  // The caller gives up: dismiss leaves no notification behind.
  call->setStatus(KMediaCall::kStatusEnded);
  EXPECT_TRUE(notifications_->presented.empty());
  EXPECT_EQ(notifications_->cancellations, 1);
  EXPECT_EQ(appDelegate_->mainView()->superview(), window_.get());
}

TEST_F(CallScreenTest, OpeningTheNotificationAcceptsTheCallOnItsScreen) {
  background_ = true;
  auto call = incoming("carol");
  // The call arrives in the background and is continued in the foreground. continueIncomingCall
  // then does two things at once: it accepts the call and puts the waiting screen in the window
  // with the End Call footer.
  background_ = false;
  sdk().clearCalls();
  manager_->continueIncomingCall();
  auto s = screen();
  EXPECT_EQ(s->mode(), 0);
  EXPECT_TRUE(sdkCalled("kmsdk_accept_incoming"));
  EXPECT_EQ(s->view()->superview(), window_.get());
  EXPECT_EQ(s->footerView(), VLMediaCallViewController::outgoingCallFooter()->view());
  ASSERT_TRUE(driver_->tap(*VLMediaCallViewController::outgoingCallFooter()->endCallButton()));
  EXPECT_TRUE(sdkCalled("kmsdk_hangup")) << "accepted from the notification, ended from the screen";
}

TEST_F(CallScreenTest, CallerNamesFromBadIdsAreCutOrMended) {
  connect();
  struct Case {
    std::string id;
    std::string name;
  };
  const std::string longId(10000, 'x');
  // Each byte that is not UTF-8 becomes its own U+FFFD, so two bad bytes give two marks. Line
  // breaks are dropped and the text from the slash on is cut. The literals are split before the
  // last "b" because it is a hex digit and would otherwise join the escape.
  const Case cases[] = {
      {"", "Unknown Caller"},
      {longId, std::string(VLMediaCallViewController::kMaxNameLength, 'x')},
      {std::string("bo\xff\xfe" "b"), "bo\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {std::string("a\r\nb"), "ab"},
      {"ann/1", "ann"},  // the SDK's text carries the sign-in's resource
      {"ann/", "ann"},
  };
  for (const Case& c : cases) {
    // The long name would swamp a failure message, so the trace takes its first 20 characters.
    SCOPED_TRACE(c.name.substr(0, 20));
    auto call = KMediaCall::init();
    call->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(c.id));
    auto s = VLMediaCallViewController::create();
    s->setCall(call);
    const calls::VLRemoteCallerInfo info = s->remoteCallerInfoForCall();
    EXPECT_EQ(info.name, c.name);
    EXPECT_TRUE(fnd::isValidUtf8(info.name));
    EXPECT_FALSE(info.displayImage.isNull());
  }
  // A phone call shows its number as the dialpad and Recents do; one to
  // this user's number placed by a messenger user names him by his ID.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{
           {"15550100", "+15550100"}, {"+15550100", "+15550100"}, {"ann/1", "ann"}}) {
    SCOPED_TRACE(id);
    auto call = KMediaCall::init();
    call->setCallType(KMediaCall::kTypePhone);
    call->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(id));
    auto s = VLMediaCallViewController::create();
    s->setCall(call);
    // A bare number gains a plus, one that has it does not get a second, and an ID that is no
    // number is cut at the slash as in a voice call.
    EXPECT_EQ(s->remoteCallerInfoForCall().name, name);
  }
  // No caller id at all.
  auto s = VLMediaCallViewController::create();
  // Here no identity is set at all, unlike the empty ID above, which has an identity with empty
  // text. Both must end in the same name and the default picture.
  s->setCall(KMediaCall::init());
  EXPECT_EQ(s->remoteCallerInfoForCall().name, "Unknown Caller");
  EXPECT_EQ(s->remoteCallerInfoForCall().displayImage.pixelWidth(),
            ui::Image::named("default_display_image.png").pixelWidth());
}

}  // namespace
}  // namespace callscreentest
