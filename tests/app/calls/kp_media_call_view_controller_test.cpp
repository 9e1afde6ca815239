// The tablet call screens' common behaviour, shown through the voice screen
// over the call manager and the recording SDK: presentation, End Call's
// place, controls by status, the timer, the caller's name and picture, the
// background notification and answering from it, hold, mute and volume.
#include <gtest/gtest.h>

#include <cmath>

#include "fnd/text.h"

#include "support/tablet_call_fixture.h"
#include "ui/application.h"
#include "ui/keyboard.h"
#include "ui/text_field.h"
#include "ui/window.h"

namespace tabletcalltest {
namespace {

using calls::KMediaCall;
using calls::KPMediaCallViewController;

TEST(TabletCallScreenText, CallerTextsAreMendedCleanedAndCut) {
  // The limit counts characters, not bytes. The last check relies on this: 500 two-byte letters
  // are cut to 2 * limit bytes, so no letter is split, which also means the limit may not exceed
  // 500 for the test to hold.
  const size_t limit = calls::VLMediaCallViewController::kMaxNameLength;
  EXPECT_EQ(calls::displayableCallerName("bob", limit), "bob");
  EXPECT_EQ(calls::displayableCallerName("", limit), "");
  // Two kinds of damage, each mended with U+FFFD (EF BF BD): a byte that cannot occur in UTF-8,
  // and a lead byte whose second byte is missing at the end. The literals are split because
  // "\xffb" would be read as one longer hex escape.
  EXPECT_EQ(calls::displayableCallerName("a\xff" "b\xc3", limit), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
  // Line breaks are taken out and not replaced by a space, so a name cannot spread over several
  // lines.
  EXPECT_EQ(calls::displayableCallerName("a\r\nb", limit), "ab");
  EXPECT_EQ(calls::displayableCallerName(std::string(10000, 'x'), limit), std::string(limit, 'x'));
  std::string accents;
  for (int i = 0; i < 500; ++i) accents += "\xC3\xA9";
  EXPECT_EQ(calls::displayableCallerName(accents, limit).size(), 2 * limit);
}

// One call is retyped between the checks, which shows that the type is read when the screen is
// made. The helpers return null when the factory made the other kind of screen, and the last line
// depends on that.
TEST_F(TabletCallTest, TheFactoryMakesTheScreenByCallType) {
  auto video = placedCall(KMediaCall::kTypeVideo);
  EXPECT_NE(videoScreen(video), nullptr);
  video->setCallType(KMediaCall::kTypePhone);
  EXPECT_NE(voiceScreen(video), nullptr);
  video->setCallType(KMediaCall::kTypeVoice);
  EXPECT_NE(voiceScreen(video), nullptr);
  EXPECT_EQ(videoScreen(video), nullptr);
}

TEST_F(TabletCallTest, AnOutgoingCallShowsEndCallCentredAndStartsAtTheNextTurn) {
  auto call = placedCall(KMediaCall::kTypeVoice);
  auto screen = voiceScreen(call);
  // Drops what placing the call sent to the SDK, so the counts below belong to the screen.
  sdk().clearCalls();
  screen->showOutgoingCall();
  EXPECT_TRUE(presented(*screen));
  EXPECT_TRUE(ui::Application::shared().isIdleTimerDisabled());
  EXPECT_EQ(screen->callStatusLabel()->text(), "Calling...");
  EXPECT_TRUE(screen->acceptCallButton()->isHidden());
  EXPECT_EQ(screen->endCallButton()->currentTitle(), "End Call");
  EXPECT_EQ(screen->endCallButton()->tag(), 101010);
  // With Accept hidden, the container shrinks to the width of the one button, which sits at its
  // left edge. Centring the container in the footer is then what centres the button.
  const ui::Rect box = screen->buttonsContainerView()->frame();
  EXPECT_EQ(box.width(), screen->endCallButton()->frame().width());
  EXPECT_EQ(box.midX(), screen->footerView()->frame().width() / 2);
  EXPECT_EQ(screen->endCallButton()->frame().x(), 0);
  // Showing the screen only schedules the start. The session is initiated when the main loop next
  // runs, so a caller must not expect it when showOutgoingCall() returns.
  EXPECT_EQ(sdk().count("kmsdk_initiate_outgoing_session"), 0u);
  runMain();
  EXPECT_EQ(sdk().count("kmsdk_initiate_outgoing_session"), 1u);

  screen->dismiss();
  EXPECT_FALSE(presented(*screen));
  // The idle timer setting belongs to the whole application, so the screen that switched it off
  // has to give it back when dismissed.
  EXPECT_FALSE(ui::Application::shared().isIdleTimerDisabled());
}

// A call shown while a chat's text field has the keyboard ends the typing:
// the keyboard would lie over the call's picture and controls. So does a
// page below that takes the keyboard again after the screen shows (its
// delayed opening of the field); once the call screen has gone the page
// types again.
TEST_F(TabletCallTest, TheCallScreenTakesTheKeyboardAway) {
  auto field = ui::TextField::create(ui::Rect(10, 10, 200, 30));
  window->addSubview(field);
  // The field must really have the keyboard first; otherwise the checks that the screen takes it
  // away would pass with nothing to take.
  ASSERT_TRUE(field->becomeFirstResponder());
  ASSERT_EQ(window->firstResponder(), field.get());
  auto call = placedCall(KMediaCall::kTypeVideo);
  auto screen = videoScreen(call);
  screen->showOutgoingCall();
  EXPECT_TRUE(presented(*screen));
  EXPECT_EQ(window->firstResponder(), nullptr);
  EXPECT_FALSE(field->isFirstResponder());
  // The field loses the focus at once, but the keyboard gets a second to go before its visibility
  // is checked.
  advance(1);
  EXPECT_FALSE(ui::Keyboard::shared().isVisible());
  // Taken late, under the shown screen.
  ASSERT_TRUE(field->becomeFirstResponder());
  // The field did get the focus under the shown screen, as the line above asserts. It is taken
  // back a moment later and not refused outright, hence this short wait.
  advance(0.1);
  EXPECT_FALSE(field->isFirstResponder()) << "the keyboard came back over the call";
  advance(1);
  EXPECT_FALSE(ui::Keyboard::shared().isVisible());
  screen->dismiss();
  advance(1);
  ASSERT_TRUE(field->becomeFirstResponder());
  // The same wait as under the screen. Checking at once would prove nothing, since a screen still
  // on guard would take the focus back just after.
  advance(0.1);
  EXPECT_TRUE(field->isFirstResponder()) << "the gone call screen still sends the keyboard away";
  // The window outlives this block's local field, so the focus and the view are both given up
  // before the test ends.
  field->resignFirstResponder();
  field->removeFromSuperview();
}

// The buttons follow the call's status, with one exception: coming back from a hold of this side
// also leads to Connected, but must not set the controls up again.
TEST_F(TabletCallTest, ControlsHideWhileCallingAndShowOnceConnectedUnlessResumed) {
  auto call = incomingCall("bob");
  auto screen = voiceScreen(call);
  screen->showIncomingCallInMode(false);
  ASSERT_TRUE(presented(*screen));
  EXPECT_EQ(screen->endCallButton()->currentTitle(), "Decline");
  EXPECT_FALSE(screen->acceptCallButton()->isHidden());
  EXPECT_EQ(screen->acceptCallButton()->currentTitle(), "Accept");
  // Both statuses come before the connection, when there is nothing yet to hold, mute or turn up.
  for (int status : {KMediaCall::kStatusConnecting, KMediaCall::kStatusCalling}) {
    call->setStatus(status);
    EXPECT_TRUE(screen->callControlsView()->isHidden()) << status;
    EXPECT_TRUE(screen->audioControlsView()->isHidden()) << status;
  }
  call->setStatus(KMediaCall::kStatusConnected);
  EXPECT_FALSE(screen->callControlsView()->isHidden());
  EXPECT_FALSE(screen->audioControlsView()->isHidden());
  EXPECT_TRUE(screen->acceptCallButton()->isHidden());
  EXPECT_EQ(screen->endCallButton()->currentTitle(), "End Call");
  // With Accept gone the row is laid out again around the remaining button, as on an outgoing
  // call.
  EXPECT_EQ(screen->buttonsContainerView()->frame().midX(), screen->footerView()->frame().width() / 2);

  // Resuming a hold of this side changes nothing.
  call->hold();
  ASSERT_EQ(call->status(), KMediaCall::kStatusHeld);
  // Two marks set by hand that the set-up for a connected call would undo: it shows the controls
  // and titles the button "End Call". Both still being there after resume() proves that the set-up
  // did not run.
  screen->callControlsView()->setHidden(true);
  screen->endCallButton()->setTitle("left alone");
  call->resume();
  ASSERT_EQ(call->status(), KMediaCall::kStatusConnected);
  EXPECT_TRUE(screen->callControlsView()->isHidden());
  EXPECT_EQ(screen->endCallButton()->currentTitle(), "left alone");
}

TEST_F(TabletCallTest, TheTimerCountsFromConnectionUntilDismissed) {
  auto call = placedCall(KMediaCall::kTypeVoice);
  auto screen = voiceScreen(call);
  screen->showOutgoingCall();
  // This is what starts the timer. The outgoing call shown before it has no connection to count
  // from.
  screen->startShowingActiveCall();
  EXPECT_EQ(screen->callTimerLabel()->text(), "0:00");
  advance(65);
  EXPECT_EQ(screen->callTimerLabel()->text(), "1:05");
  // advance() adds to the time already gone, so 65 is taken off to reach 3725 seconds in all: one
  // hour, two minutes and five seconds. From an hour on the minutes get two digits, while 65
  // seconds read "1:05".
  advance(3725 - 65);
  EXPECT_EQ(screen->callTimerLabel()->text(), "1:02:05");
  screen->startShowingActiveCall();  // a second start keeps the first
  EXPECT_EQ(screen->callTimerLabel()->text(), "1:02:05");
  screen->dismiss();
  EXPECT_FALSE(screen->callTimerRunning());
  // Zero means that no timer has been started. Dismissing resets it, while the label keeps its
  // last text however much time goes by.
  EXPECT_EQ(screen->callTimerStartInterval(), 0);
  advance(5);
  EXPECT_EQ(screen->callTimerLabel()->text(), "1:02:05");
}

TEST_F(TabletCallTest, CallerNamesAndPictures) {
  // Images are told apart by pixel size here, so the check needs a contact picture whose size
  // differs from the fallback's.
  const ui::Image fallback = ui::Image::named("default_display_image.png");
  struct Case {
    // What the call carries, possibly with a sign-in's resource after a slash, empty or not valid
    // UTF-8. The name is what the label makes of it: "carol/2" has no contact and shows as
    // "carol".
    std::string id;
    std::string name;  // empty: check only the width and that the text is clean
    bool ownPicture;
    int type = calls::KMediaCall::kTypeVoice;
  } cases[] = {
      {"bob", "Bob Lee", true},
      // A phone call shows its number as the dialpad and Recents do.
      {"15550100", "+15550100", false, calls::KMediaCall::kTypePhone},
      {"+15550100", "+15550100", false, calls::KMediaCall::kTypePhone},
      // A call to this user's number placed by a messenger user names him.
      {"bob/1", "Bob Lee", true, calls::KMediaCall::kTypePhone},
      {"bob/1", "Bob Lee", true},  // the contact of the ID, without the sign-in's resource
      {"carol", "carol", false},
      {"carol/2", "carol", false},
      {"", "Unknown Caller", false},
      {std::string(10000, 'w'), "", false},
      {"bad\xff\xfe" "id", "bad\xEF\xBF\xBD\xEF\xBF\xBD" "id", false},
  };
  for (const auto& c : cases) {
    auto call = calls::KMediaCall::init();
    call->setCallType(c.type);
    call->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(c.id));
    auto screen = voiceScreen(call);
    // Loads the views first, as the name and the picture are written straight into them.
    screen->view();
    screen->setRemoteUserNameAndImage();
    const auto& label = *screen->remoteUserNameLabel();
    if (!c.name.empty()) {
      EXPECT_EQ(label.text(), c.name);
    }
    EXPECT_TRUE(fnd::isValidUtf8(label.text()));
    // Holds for all rows but matters most for the 10000 letters, whose label would otherwise push
    // the strip far beyond the header.
    EXPECT_LE(label.frame().width(), KPMediaCallViewController::kNameWidthLimit);
    EXPECT_GT(label.frame().width(), 0);
    const ui::Image shown = screen->remoteUserImageView()->image();
    EXPECT_EQ(shown.isNull(), false);
    // Both sides are booleans: the shown picture has the fallback's size exactly when the row
    // expects no picture of the caller's own.
    EXPECT_EQ(shown.pixelWidth() == fallback.pixelWidth() && shown.pixelHeight() == fallback.pixelHeight(),
              !c.ownPicture)
        << c.name;
    // The strip sits centred in the header.
    EXPECT_EQ(screen->calleeInfoView()->center().x, screen->headerView()->frame().width() / 2);
  }
  // Differs from the row with the empty ID: there an identity exists and is blank, here none was
  // ever set. Both must end in the same words.
  auto call = calls::KMediaCall::init();  // no caller at all
  auto screen = voiceScreen(call);
  screen->view();
  screen->setRemoteUserNameAndImage();
  EXPECT_EQ(screen->remoteUserNameLabel()->text(), "Unknown Caller");
  // Says that the width is within the limit: the smaller of the two can equal the width in no
  // other case.
  EXPECT_EQ(screen->remoteUserNameLabel()->frame().width(),
            std::min(KPMediaCallViewController::kNameWidthLimit, screen->remoteUserNameLabel()->frame().width()));
}

// In the background the screen builds no view and is not presented; a local notification stands
// for it. Dismissing therefore withdraws the notification, and the application delegate, which was
// never asked to show anything, is not asked to dismiss either.
TEST_F(TabletCallTest, ABackgroundCallOnlyNotifiesAndEndingWithdrawsIt) {
  auto call = incomingCall("bob/1");
  auto screen = voiceScreen(call);
  screen->showIncomingCallInMode(true);
  EXPECT_EQ(screen->mode(), KPMediaCallViewController::kModeNotificationOnly);
  EXPECT_EQ(appDelegate->shown, 0);
  EXPECT_FALSE(screen->isViewLoaded());
  ASSERT_EQ(localNotifications->presented.size(), 1u);
  const auto& n = localNotifications->presented.front();
  // The alert uses the ID without its resource, "bob" from "bob/1", and not the contact's name,
  // which the screen's label would show.
  EXPECT_EQ(n.alertBody, "bob is calling you...");
  EXPECT_EQ(n.alertAction, "Accept");
  EXPECT_TRUE(n.hasAction);
  EXPECT_EQ(n.soundName, "local_notif_ring.wav");
  // The ID travels with the notification under this key. The null check comes first because the
  // next line dereferences the result.
  ASSERT_NE(n.userInfo.get("IncomingCall").asString(), nullptr);
  EXPECT_EQ(*n.userInfo.get("IncomingCall").asString(), "bob");

  screen->dismiss();
  EXPECT_TRUE(localNotifications->presented.empty());
  EXPECT_EQ(localNotifications->cancellations, 1);
  EXPECT_EQ(appDelegate->dismissed, 0);

  // Without a caller id the notification names an unknown caller.
  auto anonymous = calls::KMediaCall::init();
  anonymous->setRemoteCallerID(calls::KMediaIdentity::identityWithIdentifier(std::string()));
  auto video = std::make_shared<calls::KPVideoCallViewController>();
  video->setCall(anonymous);
  video->showIncomingCallInMode(true);
  // One again, because the first notification was withdrawn above. The sentence comes from the
  // video screen, so the wording differs from the voice screen's.
  ASSERT_EQ(localNotifications->presented.size(), 1u);
  EXPECT_EQ(localNotifications->presented.front().alertBody, "Unknown Caller is inviting you to a video call...");
}

TEST_F(TabletCallTest, AnsweringFromTheNotificationAcceptsASecondLaterOnlyWhileItRings) {
  struct Case {
    const char* what;
    // What happens to the call between the answer and the delayed accept. Zero leaves it alone.
    int statusMeanwhile;  // 0: none
    size_t accepts;
  } cases[] = {{"still ringing", 0, 1}, {"caller gave up", KMediaCall::kStatusEnded, 0}};
  for (const auto& c : cases) {
    auto call = incomingCall("bob");
    auto screen = voiceScreen(call);
    screen->showIncomingCallInMode(true);
    sdk().clearCalls();
    // The screen already looks answered, with Accept hidden and End Call in the middle, although
    // nothing has been sent to the SDK yet.
    screen->continueIncomingCall();
    EXPECT_TRUE(presented(*screen)) << c.what;
    EXPECT_EQ(screen->mode(), KPMediaCallViewController::kModeShown);
    EXPECT_TRUE(screen->acceptCallButton()->isHidden());
    EXPECT_EQ(screen->endCallButton()->currentTitle(), "End Call");
    // The middle is rounded down to a whole number, so an odd container width does not put the
    // button on a half point.
    EXPECT_EQ(screen->endCallButton()->center().x, std::floor(screen->buttonsContainerView()->frame().width() / 2));
    // 0.9 and then 0.2 more bracket the one-second delay: nothing may be sent before it, and after
    // 1.1 seconds the accept has gone out if the call still rings.
    advance(0.9);
    EXPECT_EQ(sdk().count("kmsdk_accept_incoming"), 0u) << c.what;
    // Falls inside the delay, so the status has to be looked at again when the time is up and not
    // just when the user answered.
    if (c.statusMeanwhile) call->setStatus(c.statusMeanwhile);
    advance(0.2);
    EXPECT_EQ(sdk().count("kmsdk_accept_incoming"), c.accepts) << c.what;
    screen->dismiss();
    // Finishes the call and lets the main loop clear up, so the next pass starts with a new one.
    call->setStatus(KMediaCall::kStatusFinished);
    runMain();
  }
}

TEST_F(TabletCallTest, HoldMuteAndVolumeFollowTheCall) {
  // The audio session is shared by the whole process, so the test starts from a known volume and
  // sets it again at the end.
  ui::AudioSession::shared().setOutputVolume(0.5);
  auto call = placedCall(KMediaCall::kTypeVoice);
  auto screen = voiceScreen(call);
  screen->showOutgoingCall();
  call->setStatus(KMediaCall::kStatusConnected);
  driver->runUntilIdle();
  const ui::Image selected = ui::Image::named("ctrl-selected-57x46.png");

  // The same button holds and resumes. Its background image is present while the call is held and
  // null otherwise, and the two taps check both ways.
  ASSERT_TRUE(driver->tap(*screen->holdButton()));
  EXPECT_EQ(call->status(), KMediaCall::kStatusHeld);
  EXPECT_FALSE(screen->holdButton()->backgroundImageForState(ui::kStateNormal).isNull());
  ASSERT_TRUE(driver->tap(*screen->holdButton()));
  EXPECT_EQ(call->status(), KMediaCall::kStatusConnected);
  EXPECT_TRUE(screen->holdButton()->backgroundImageForState(ui::kStateNormal).isNull());

  // Tapping Mute asks the SDK; the button lights up when the call's own muted state changes. That
  // is why the test sets the state by hand before it looks at the image.
  sdk().clearCalls();
  ASSERT_TRUE(driver->tap(*screen->muteButton()));
  EXPECT_EQ(sdk().calls().empty(), false);
  call->setMuted(true);  // as the SDK reports it back
  EXPECT_FALSE(screen->muteButton()->backgroundImageForState(ui::kStateNormal).isNull());
  call->setMuted(false);
  EXPECT_TRUE(screen->muteButton()->backgroundImageForState(ui::kStateNormal).isNull());

  // Two buttons share the task and swap by volume: the plain one for any volume above zero, the
  // other for zero. The screen follows changes made elsewhere, not by its own controls.
  EXPECT_FALSE(screen->speakerButton()->isHidden());
  EXPECT_TRUE(screen->speakerOffButton()->isHidden());
  ui::AudioSession::shared().setOutputVolume(0);
  EXPECT_TRUE(screen->speakerButton()->isHidden());
  EXPECT_FALSE(screen->speakerOffButton()->isHidden());
  ui::AudioSession::shared().setOutputVolume(0.3);
  EXPECT_FALSE(screen->speakerButton()->isHidden());

  sdk().clearCalls();
  ASSERT_TRUE(driver->tap(*screen->endCallButton()));
  EXPECT_EQ(sdk().count("kmsdk_hangup"), 1u);
  ui::AudioSession::shared().setOutputVolume(0.5);
}

TEST_F(TabletCallTest, AScreenLoadedAtZeroVolumeShowsTheSpeakerOff) {
  // Set before the screen exists, so no change of volume reaches it later. It has to read the
  // present volume while loading its view.
  ui::AudioSession::shared().setOutputVolume(0);
  auto screen = voiceScreen(placedCall(KMediaCall::kTypeVoice));
  screen->view();
  EXPECT_TRUE(screen->speakerButton()->isHidden());
  EXPECT_FALSE(screen->speakerOffButton()->isHidden());
  // Restores the shared volume, so that screens in later tests do not start with the speaker off.
  ui::AudioSession::shared().setOutputVolume(0.5);
}

}  // namespace
}  // namespace tabletcalltest
