// The tablet's video call screen: the calling look, the connected layout,
// taps that toggle the controls, shrinking and filling the remote video, the
// preview following the remote picture's shape, remote hold, the camera
// button and the video views handed to the call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "model/vl_group_smart_kmsgr.h"
#include "model/vl_identity_im_networks.h"
#include "support/tablet_call_fixture.h"
#include "ui/animation.h"
#include "ui/application.h"

namespace tabletcalltest {
namespace {

using calls::KMediaCall;
using calls::KPVideoCallViewController;

// Takes a KPVideoCallViewController through a call by setting statuses directly on the KMediaCall,
// then reads the views that result. Every test gets its screen from shownVideoCall(), which leaves
// the call connecting or connected; the call stays in the fixture so that the test can go on
// driving it. Views take their final geometry as soon as an animation starts, so positions are
// checked right after the trigger. What belongs to the animation's end, such as borders, removed
// views and callControlsVisible(), is checked only after advance().
class VideoCallScreenTest : public TabletCallTest {
 protected:
  // A placed video call to bob, shown and (optionally) connected, with the
  // connected animation finished.
  std::shared_ptr<KPVideoCallViewController> shownVideoCall(bool connect) {
    call = placedCall(KMediaCall::kTypeVideo);
    auto screen = videoScreen(call);
    screen->showOutgoingCall();
    // The screen is already showing when the statuses change, so the layout comes from the changes
    // themselves and not from a state found at creation.
    call->setStatus(KMediaCall::kStatusConnecting);
    if (connect) {
      call->setStatus(KMediaCall::kStatusConnected);
      // Without these 0.3 seconds a test would start in mid-animation, with the calling header
      // still in place and the preview without its border.
      advance(0.3);
    }
    return screen;
  }
  calls::KMediaCallPtr call;
};

// The call stays at connecting here, so the controls are laid out but none of them may be used
// yet.
TEST_F(VideoCallScreenTest, WhileCallingTheControlsAreOffAndTapsDoNothing) {
  auto screen = shownVideoCall(false);
  EXPECT_EQ(screen->callStatusLabel()->text(), "Calling...");
  // The two size buttons take turns: a visible shrink button beside a hidden full screen button
  // means that the remote video fills the view.
  EXPECT_TRUE(screen->fullScreenButton()->isHidden());
  EXPECT_FALSE(screen->shrinkVideoButton()->isHidden());
  for (const auto& b : {screen->shrinkVideoButton(), screen->flipCameraButton(), screen->muteButton(),
                        screen->holdButton(), screen->speakerButton()}) {
    EXPECT_FALSE(b->isEnabled());
  }
  EXPECT_TRUE(screen->wantsFullScreenLayout());
  EXPECT_EQ(screen->view()->bounds().size, ui::Screen::main().bounds().size);
  // Kept from before the tap, so that the comparison below shows that the header did not move.
  const ui::Point header = screen->headerView()->center();
  ASSERT_TRUE(driver->tap(*screen->remoteVideoView()));
  // Asked without advancing the time first, since an animation that had run to its end would no
  // longer be listed.
  EXPECT_TRUE(ui::Animation::running().empty());
  EXPECT_FALSE(screen->callControlsVisible());
  EXPECT_EQ(screen->headerView()->center(), header);

  // An incoming video call says it is an invitation.
  screen->dismiss();
  // The placed call is ended before the next one comes in, so that carol's call does not meet one
  // still under way.
  call->setStatus(KMediaCall::kStatusFinished);
  runMain();
  auto incomingVideo = incomingCall("carol", true);
  ASSERT_NE(incomingVideo, nullptr);
  auto other = videoScreen(incomingVideo);
  ASSERT_NE(other, nullptr);
  // The argument is the background mode; with false the screen itself is shown, while the same
  // text also serves as the notification's body.
  other->showIncomingCallInMode(false);
  EXPECT_EQ(other->callStatusLabel()->text(), "is inviting you to a video call...");
  EXPECT_EQ(other->notificationBody(), "is inviting you to a video call...");
}

// Splits the change to connected in two: what is set as the animation starts, and what its
// completion adds 0.3 seconds later.
TEST_F(VideoCallScreenTest, ConnectingAnimatesIntoTheVideoLayout) {
  auto screen = shownVideoCall(false);
  const ui::Rect bounds = screen->view()->bounds();
  const double w = bounds.width(), h = bounds.height();
  call->setStatus(KMediaCall::kStatusConnected);
  // The changes of the 0.3 s animation.
  EXPECT_EQ(screen->headerView()->center().y, -screen->headerView()->frame().height());
  // The centre lies a whole footer height below the bottom edge, so even the footer's top edge is
  // half its height out of view.
  EXPECT_EQ(screen->footerView()->center().y, h + screen->footerView()->frame().height());
  // The preview sits in the lower right corner, 24 points from the side and 20 from the bottom: in
  // a 1024 by 768 view its origin is 840, 628.
  EXPECT_EQ(screen->localVideoView()->frame(), ui::Rect(w - 184, h - 140, 160, 120));
  EXPECT_TRUE(ui::Application::shared().isStatusBarHidden());
  EXPECT_TRUE(screen->shrinkVideoButton()->isEnabled());
  EXPECT_TRUE(screen->flipCameraButton()->isEnabled());
  EXPECT_TRUE(screen->muteButton()->isEnabled());
  // The border belongs to the completion: still 0 while the preview moves, 2 and white once it has
  // arrived.
  EXPECT_EQ(screen->localVideoView()->layer().borderWidth, 0);
  advance(0.3);
  EXPECT_EQ(screen->localVideoView()->layer().borderWidth, 2);
  EXPECT_EQ(screen->localVideoView()->layer().borderColor, ui::Color::whiteColor());
  // The calling header leaves the view only when it has finished sliding out; the in-call header
  // takes over from there, parked above the top edge.
  EXPECT_EQ(screen->headerView()->superview(), nullptr);
  EXPECT_EQ(screen->inCallHeaderView()->superview(), screen->view().get());
  // A centre of -71 puts the bottom edge of a header 51 high at -45.5, fully out of view.
  EXPECT_EQ(screen->inCallHeaderView()->center().y, -51 - 20);
  EXPECT_FALSE(screen->callControlsVisible());
  EXPECT_EQ(screen->inCallInfoView()->remoteUserNameLabel()->text(), "Bob Lee");

  // Back from a hold of this side: no second animation, the preview stays.
  call->hold();
  // A place the connected layout would not choose, so that running that layout a second time would
  // show as the preview jumping back to its corner.
  screen->localVideoView()->setFrame({10, 10, 160, 120});
  call->resume();
  // Resuming brings the call back to connected, yet the screen must tell this from the first
  // connection and leave the layout alone.
  EXPECT_TRUE(ui::Animation::running().empty());
  EXPECT_EQ(screen->localVideoView()->frame(), ui::Rect(10, 10, 160, 120));
}

TEST_F(VideoCallScreenTest, ADeviceWithoutAFrontCameraKeepsTheFlipButtonOff) {
  ui::DeviceProfile profile = ui::Device::current().profile();
  profile.hasFrontCamera = false;
  // The profile changes before the screen is made, so it holds for the setup of the controls as
  // well as for the moment the call connects.
  ui::Device::current().setProfile(profile);
  auto screen = shownVideoCall(true);
  EXPECT_FALSE(screen->flipCameraButton()->isEnabled());
  // Shows that the connected status did reach the controls, so the flip button is off because of
  // the missing camera and nothing else.
  EXPECT_TRUE(screen->shrinkVideoButton()->isEnabled());
}

// One tap brings the controls in, the next sends them away. The views move at once, while
// callControlsVisible() follows only when the animation has ended.
TEST_F(VideoCallScreenTest, TapsToggleTheControlsWhileConnected) {
  auto screen = shownVideoCall(true);
  const double h = screen->view()->bounds().height();
  const double footerHeight = screen->footerView()->frame().height();
  ASSERT_TRUE(driver->tap(*screen->remoteVideoView()));
  EXPECT_FALSE(ui::Application::shared().isStatusBarHidden());
  // A centre of 45.5 puts the top edge of a header 51 high at 20.
  EXPECT_EQ(screen->inCallHeaderView()->center().y, 51.0 / 2 + 20);
  // Half a height above the bottom edge, so the footer ends exactly where the view ends.
  EXPECT_EQ(screen->footerView()->center().y, h - footerHeight / 2);
  // The preview makes room for the footer through its transform, not its frame, so setting the
  // transform back to 0 returns it to where it was. The hold notice moves down by the header's 51
  // in the same way.
  EXPECT_EQ(screen->localVideoView()->transform().ty, -footerHeight);
  EXPECT_EQ(screen->remoteHoldStatusView()->transform().ty, 51);
  // Still false although the views already have their final places: the flag changes at the
  // animation's end.
  EXPECT_FALSE(screen->callControlsVisible());
  advance(0.4);
  EXPECT_TRUE(screen->callControlsVisible());
  // The controls are on screen and answer taps.
  ASSERT_TRUE(driver->tap(*screen->flipCameraButton()));
  // The fixture counts the flips. The tap went to the button and not to the video behind it, so
  // the controls are still shown and the next tap on the video hides them.
  EXPECT_EQ(flips, 1);

  ASSERT_TRUE(driver->tap(*screen->remoteVideoView()));
  advance(0.4);
  EXPECT_FALSE(screen->callControlsVisible());
  EXPECT_TRUE(ui::Application::shared().isStatusBarHidden());
  EXPECT_EQ(screen->inCallHeaderView()->center().y, -51 - 20);
  EXPECT_EQ(screen->footerView()->center().y, h + footerHeight);
  EXPECT_EQ(screen->localVideoView()->transform().ty, 0);
  EXPECT_EQ(screen->remoteHoldStatusView()->transform().ty, 0);

  // Held by this side: taps do nothing.
  call->hold();
  ASSERT_TRUE(driver->tap(*screen->remoteVideoView()));
  // Here the controls are hidden and the call is on hold, so a tap that still toggled them would
  // have an animation running by now.
  EXPECT_TRUE(ui::Animation::running().empty());
}

// A hold reported as kStatusOnHold differs from this side's hold(): coming back from it runs the
// connected layout again, which must undo whatever the shown controls had moved.
TEST_F(VideoCallScreenTest, ConnectedAgainAfterTheSdksHoldStartsFromHiddenControls) {
  auto screen = shownVideoCall(true);
  // Read while the controls are hidden and the preview has no shift, so this is its resting place.
  const ui::Rect inset = screen->localVideoView()->frame();
  ASSERT_TRUE(driver->tap(*screen->remoteVideoView()));
  advance(0.4);
  ASSERT_TRUE(screen->callControlsVisible());
  call->setStatus(KMediaCall::kStatusOnHold);
  call->setStatus(KMediaCall::kStatusConnected);
  advance(0.3);
  EXPECT_FALSE(screen->callControlsVisible());
  // The tap had shifted the preview up by the footer's height. Were that shift kept, the fresh
  // layout would leave the preview too high by the same amount.
  EXPECT_EQ(screen->localVideoView()->transform(), ui::Transform::identity());
  EXPECT_EQ(screen->localVideoView()->frame(), inset);
  EXPECT_EQ(screen->remoteHoldStatusView()->transform(), ui::Transform::identity());
  EXPECT_EQ(screen->inCallHeaderView()->center().y, -51 - 20);
}

TEST_F(VideoCallScreenTest, ShrinkingOnALandscapeViewAndFillingAgain) {
  // Turned before the screen is made, since the expected rectangles below are worked out for a
  // view of 1024 by 768; the assertion stops the test if the view has another size.
  landscape();
  auto screen = shownVideoCall(true);
  ASSERT_EQ(screen->view()->bounds().size, (ui::Size{1024, 768}));
  // 320 by 240 comes out at twice its size and centred: (1024 - 640) / 2 = 192 and (768 - 480) / 2
  // = 144. 800 by 600, whose double would not fit, takes the whole view. The two sides are limited
  // separately, so the huge square becomes 1024 by 768 and not a square. A zero or negative side
  // is refused.
  struct Case {
    float width, height;
    ui::Rect frame;  // empty: shrinking is refused
  } cases[] = {
      {320, 240, {192, 144, 640, 480}},
      {800, 600, {0, 0, 1024, 768}},
      {100000, 100000, {0, 0, 1024, 768}},
      {0, 240, {}},
      {320, 0, {}},
      {-320, -240, {}},
  };
  for (const auto& c : cases) {
    call->setRemoteVideoSize(c.width, c.height);
    screen->shrinkVideo();
    advance(0.3);
    const bool refused = c.frame.isEmpty();
    // A refusal leaves the video filling the view, with the shrink button still on offer.
    EXPECT_EQ(screen->remoteVideoView()->frame(), refused ? screen->view()->bounds() : c.frame) << c.width;
    EXPECT_EQ(screen->fullScreenButton()->isHidden(), refused) << c.width;
    EXPECT_EQ(screen->shrinkVideoButton()->isHidden(), !refused) << c.width;
    // Filling again returns the screen to its starting state for the next size; a refused case
    // never left it.
    if (!refused) {
      screen->fillVideo();
      advance(0.3);
      EXPECT_EQ(screen->remoteVideoView()->frame(), screen->view()->bounds());
      EXPECT_TRUE(screen->fullScreenButton()->isHidden());
      EXPECT_FALSE(screen->shrinkVideoButton()->isHidden());
      // With both dimensions flexible the filled video keeps covering the view when the view's
      // size changes, for example when the tablet is turned.
      EXPECT_EQ(screen->remoteVideoView()->autoresizingMask(), unsigned(ui::kFlexibleWidth | ui::kFlexibleHeight));
    }
  }
}

// The preview keeps its height and its origin, and only its width follows the remote picture.
TEST_F(VideoCallScreenTest, ThePreviewTakesTheRemotePicturesShape) {
  auto screen = shownVideoCall(true);
  const ui::Rect start = screen->localVideoView()->frame();
  const double viewWidth = screen->view()->bounds().width();
  // The width is the preview's height of 120 times the picture's width over its height, in whole
  // points: 120 * 640 / 360 = 213.3 gives 213, and 120 * 240 / 320 gives 90. For 100000 by 1 the
  // result would be 12 million, so the view's width is the limit.
  struct Case {
    float width, height;
    double previewWidth;
  } cases[] = {
      {320, 240, 160},         // same shape: kept
      {0, 240, 160},           // no picture: kept
      {-640, 360, 160},        // nonsense: kept
      {640, 360, 213},         // wide
      {240, 320, 90},          // tall
      {100000, 1, viewWidth},  // absurdly wide: no wider than the screen
  };
  for (const auto& c : cases) {
    // Each case changes the width, so the starting frame is put back before the new size arrives.
    screen->localVideoView()->setFrame(start);
    call->setRemoteVideoSize(c.width, c.height);
    const ui::Rect preview = screen->localVideoView()->frame();
    EXPECT_EQ(preview.width(), c.previewWidth) << c.width << "x" << c.height;
    EXPECT_EQ(preview.origin, start.origin);
    EXPECT_EQ(preview.height(), start.height());
    // A size without a picture leaves the preview alone, as the case of 0 by 240 shows, so this
    // only keeps one case's size from lasting into the next.
    call->setRemoteVideoSize(0, 0);
  }
}

// The notice stays in the view throughout and only changes its alpha, while the dimming view is
// added for the hold and removed after it.
TEST_F(VideoCallScreenTest, RemoteHoldDimsTheVideoWithANotice) {
  auto screen = shownVideoCall(true);
  EXPECT_EQ(screen->remoteHoldStatusLabel()->text(), "Video call is on hold");
  EXPECT_EQ(screen->remoteHoldStatusView()->alpha(), 0);
  // Rounded down to a whole point: a width of 1023 would give 511, not 511.5.
  EXPECT_EQ(screen->remoteHoldStatusView()->center().x, std::floor(screen->view()->bounds().width() / 2));
  EXPECT_EQ(screen->remoteHoldStatusView()->center().y, 44);
  call->setRemoteHold(true);
  // Read after the hold has added the dimming view. The iterators compared below point into this
  // one list, which must not change between the lookups.
  const auto& subviews = screen->view()->subviews();
  auto at = [&](const std::shared_ptr<ui::View>& v) { return std::find(subviews.begin(), subviews.end(), v); };
  // Must hold before the next line, which compares positions and would mean nothing if the view
  // were not in the list.
  ASSERT_NE(at(screen->dimmingView()), subviews.end());
  // Directly after the preview among the subviews, so the preview is dimmed along with the remote
  // video.
  EXPECT_EQ(at(screen->dimmingView()), at(screen->localVideoView()) + 1);
  EXPECT_EQ(screen->dimmingView()->frame(), screen->view()->bounds());
  EXPECT_EQ(screen->remoteHoldStatusView()->alpha(), 1);
  call->setRemoteHold(false);
  EXPECT_EQ(screen->dimmingView()->superview(), nullptr);
  EXPECT_EQ(screen->remoteHoldStatusView()->alpha(), 0);
}

TEST_F(VideoCallScreenTest, VideoViewsGoToTheCallOnceTheApplicationIsActive) {
  auto screen = shownVideoCall(false);
  EXPECT_EQ(call->remoteView(), screen->remoteVideoView().get());
  EXPECT_EQ(call->localView(), screen->localVideoView().get());
  // The view held by the call leads to that view's own frame buffer, so what is drawn for the call
  // lands in the view on screen.
  EXPECT_EQ(calls::videoRenderTarget(call->remoteView()), &screen->remoteVideoView()->frameBuffer());

  screen->dismiss();
  call->setStatus(KMediaCall::kStatusFinished);
  runMain();
  // Set before the call comes in, so the screen is shown while there is no active application to
  // draw for.
  ui::Application::shared().setState(ui::ApplicationState::Background);
  auto late = incomingCall("carol", true);
  ASSERT_NE(late, nullptr);
  auto other = videoScreen(late);
  ASSERT_NE(other, nullptr);
  other->showIncomingCallInMode(false);
  EXPECT_EQ(late->remoteView(), nullptr);
  // Becoming active is enough to hand both views over: the screen is not shown again and the loop
  // is not run in between.
  ui::Application::shared().setState(ui::ApplicationState::Active);
  EXPECT_EQ(late->remoteView(), other->remoteVideoView().get());
  EXPECT_EQ(late->localView(), other->localVideoView().get());
}

// Two separate duties of the screen: redrawing the other person's picture when their availability
// changes, and passing the interface's orientation on to the capture device.
TEST_F(VideoCallScreenTest, AvailabilityAndCaptureOrientation) {
  auto screen = shownVideoCall(true);
  ASSERT_NE(screen->remoteIdentity(), nullptr);
  // Emptied by hand, so that an image found later can only come from the screen having set it
  // again.
  screen->inCallOpiImageView()->setImage({});
  // The notification tells of someone who is not in this call, so the emptied image must stay
  // empty.
  fnd::NotificationCenter::defaultCenter().post(model::kVLIdentityAvailabilityDidChange, nullptr, {},
                                                model::VLIdentityKIM::identityWithIdentifier("someone"));
  EXPECT_TRUE(screen->inCallOpiImageView()->image().isNull());
  fnd::NotificationCenter::defaultCenter().post(model::kVLIdentityAvailabilityDidChange, nullptr, {},
                                                model::VLIdentityKIM::identityWithIdentifier("bob"));
  EXPECT_FALSE(screen->inCallOpiImageView()->image().isNull());

  sdk().clearCalls();
  screen->didStartLocalVideoWithSize(640, 480);
  EXPECT_TRUE(screen->startedLocalVideo());
  EXPECT_EQ(screen->localVideoSize(), (std::pair<float, float>{640, 480}));
  // Each orientation with the rotation the SDK expects. The two landscape values are easy to swap:
  // right is 3 and left is 1.
  struct Case {
    ui::InterfaceOrientation o;
    int64_t rotation;
  } cases[] = {{ui::InterfaceOrientation::Portrait, 0},
               {ui::InterfaceOrientation::PortraitUpsideDown, 2},
               {ui::InterfaceOrientation::LandscapeRight, 3},
               {ui::InterfaceOrientation::LandscapeLeft, 1}};
  for (const auto& c : cases) {
    // Cleared for each orientation, so that the single recorded call belongs to this one.
    sdk().clearCalls();
    screen->updateVideoOrientationForInterfaceOrientation(c.o);
    auto rotations = sdk().callsNamed("kmdm_video_capt_device_set_rotation");
    ASSERT_EQ(rotations.size(), 1u);
    EXPECT_EQ(rotations.front().ints.front(), c.rotation);
  }
}

}  // namespace
}  // namespace tabletcalltest
