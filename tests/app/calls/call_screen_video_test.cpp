// Video on the phone's call screen: the remote view behind everything with
// the preview inside it, the preview started half a second later, the
// controls that hide after five seconds except during hold, the camera
// flip; and the video view itself: pictures from another thread redraw it
// once per turn, drawn scaled to its bounds, bad sizes ignored.
#include <gtest/gtest.h>

#include <thread>

#include "calls/vl_video_call_view.h"
#include "support/call_screen_fixture.h"
#include "ui/graphics_context.h"

namespace callscreentest {
namespace {

using calls::KMediaCall;
using calls::VLMediaCallViewController;
using calls::VLVideoCallView;

TEST_F(CallScreenTest, AVideoCallPutsTheRemoteViewBehindAndStartsThePreviewLater) {
  auto call = placeCall(KMediaCall::kTypeVideo);
  ASSERT_TRUE(call);
  auto s = screen();
  auto remote = s->remoteVideoCallView();
  auto local = s->localVideoCallView();
  ASSERT_TRUE(remote && local);
  EXPECT_EQ(s->view()->subviews().front(), remote) << "behind everything";
  EXPECT_EQ(local->superview(), remote.get());
  EXPECT_EQ(s->view()->frame(), ui::Rect(0, 20, 320, 460)) << "under the status bar, down to the window's foot";
  EXPECT_EQ(remote->frame(), s->view()->bounds());
  EXPECT_EQ(local->frame(), ui::Rect(320 - 6 - 132, 380 - 6 - 108, 132, 108)) << "above the footer";
  EXPECT_EQ(call->remoteView(), remote.get());
  EXPECT_FALSE(ui::Proximity::shared().isMonitoringEnabled()) << "video calls keep the screen on";
  EXPECT_EQ(s->iconImageView()->image().pixelWidth(), ui::Image::named("swipe_menu_camera.png").pixelWidth());
  sdk().clearCalls();
  driver_->advance(0.4);
  EXPECT_EQ(call->localView(), nullptr);
  driver_->advance(0.1);
  EXPECT_EQ(call->localView(), local.get());
  ASSERT_FALSE(sdk().callsNamed("kmsdk_start_local_video").empty());
  EXPECT_EQ(sdk().callsNamed("kmsdk_start_local_video")[0].render.at(0).view, &local->frameBuffer())
      << "the SDK draws into the preview's frame buffer";
}

// The window turns the call screen only once its video call is connected;
// turned, the picture fills the screen's new bounds, the preview stays whole
// inside it, and the camera is told the device's turn.
TEST_F(CallScreenTest, AConnectedVideoCallTurnsWithTheDeviceAndTellsTheCamera) {
  placeCall(KMediaCall::kTypeVideo);
  driver_->runUntilIdle();
  auto s = screen();
  ui::Device::current().setOrientation(ui::DeviceOrientation::LandscapeLeft);
  EXPECT_FALSE(window_->rotateShownTo(s, ui::InterfaceOrientation::LandscapeRight)) << "ringing: upright";
  connectCall();
  sdk().clearCalls();
  ASSERT_TRUE(window_->rotateShownTo(s, ui::InterfaceOrientation::LandscapeRight));
  const ui::Rect bounds = s->view()->bounds();
  EXPECT_GT(bounds.width(), bounds.height());
  EXPECT_EQ(s->remoteVideoCallView()->frame(), bounds);
  const ui::Rect preview = s->localVideoCallView()->frame();
  EXPECT_TRUE(preview.minX() >= 0 && preview.minY() >= 0 && preview.maxX() <= bounds.width() &&
              preview.maxY() <= bounds.height())
      << "the preview whole on the turned screen";
  auto rotations = sdk().callsNamed("kmdm_video_capt_device_set_rotation");
  ASSERT_EQ(rotations.size(), 1u);
  EXPECT_EQ(rotations.front().ints.front(), 3) << "device landscape left";
  // Turned on upside down, the screen comes upright (the phone has no
  // upside-down screen): the camera is told upright, so the preview is not
  // drawn upside down on the upright screen.
  sdk().clearCalls();
  ui::Device::current().setOrientation(ui::DeviceOrientation::PortraitUpsideDown);
  ASSERT_TRUE(window_->rotateShownTo(s, ui::InterfaceOrientation::Portrait));
  rotations = sdk().callsNamed("kmdm_video_capt_device_set_rotation");
  ASSERT_EQ(rotations.size(), 1u);
  EXPECT_EQ(rotations.front().ints.front(), 0) << "the upright screen";
  EXPECT_EQ(s->remoteVideoCallView()->frame(), s->view()->bounds());
  EXPECT_LT(s->view()->bounds().width(), s->view()->bounds().height());
  ui::Device::current().setOrientation(ui::DeviceOrientation::Portrait);
}

TEST_F(CallScreenTest, VideoControlsHideAfterFiveSecondsButNotDuringHold) {
  placeCall(KMediaCall::kTypeVideo);
  driver_->runUntilIdle();
  auto s = screen();
  connectCall();
  auto controls = s->videoControls()->view();
  EXPECT_FALSE(shows(*s->headerView())) << "the header hides once connected";
  EXPECT_TRUE(shows(*controls));
  EXPECT_TRUE(shows(*s->videoTimerLabel()));
  EXPECT_EQ(s->videoTimerLabel()->text(), "0:00");
  driver_->advance(4.9);
  EXPECT_TRUE(shows(*controls));
  driver_->advance(0.2);
  EXPECT_FALSE(shows(*controls));
  EXPECT_FALSE(shows(*s->footerView()));

  // A tap on the video brings them back, a second on the screen takes them away.
  ASSERT_TRUE(driver_->tap(ui::Point{30, 400}));
  EXPECT_TRUE(shows(*controls));
  EXPECT_TRUE(s->isControlsTimerRunning());
  ASSERT_TRUE(driver_->tap(ui::Point{30, 200}));
  EXPECT_FALSE(shows(*controls));
  ASSERT_TRUE(driver_->tap(*s->localVideoCallView()));
  EXPECT_TRUE(shows(*controls));

  // On hold the controls stay, without their timer.
  ASSERT_TRUE(driver_->tap(*s->videoControls()->holdButton()));
  ASSERT_TRUE(s->call()->onHold());
  EXPECT_FALSE(s->isControlsTimerRunning());
  driver_->advance(6.0);
  EXPECT_TRUE(shows(*controls));
  EXPECT_TRUE(shows(*s->videoHoldMessageLabel()));
  EXPECT_FALSE(shows(*s->videoTimerLabel()));
  const int flipsBefore = flips_;
  driver_->tap(*s->videoControls()->flipCameraButton());
  EXPECT_EQ(flips_, flipsBefore) << "no camera flip while held";

  // Resumed: the controls go and their timer runs again.
  s->pressedHoldButton();
  EXPECT_FALSE(s->call()->onHold());
  EXPECT_FALSE(shows(*s->videoHoldMessageLabel()));
  EXPECT_TRUE(s->isControlsTimerRunning());
}

// Nothing of the screen lies over the preview: not the footer with its
// buttons, the header, the controls or the call time, whichever show; and
// each of them, the preview too, lies whole in the window (the main view
// starts under the status bar, as the launch puts it).
TEST_F(CallScreenTest, ThePreviewIsSeenWholeWhileTheCallRingsConnectsAndShowsItsControls) {
  auto coveringViews = [this]() -> std::vector<std::string> {
    auto s = screen();
    const ui::Rect preview = s->localVideoCallView()->convertRectTo(s->localVideoCallView()->bounds(), nullptr);
    std::vector<std::string> over;
    if (!window_->bounds().contains(preview)) over.push_back("preview outside the window");
    const std::pair<const char*, std::shared_ptr<ui::View>> fronts[] = {
        {"footer", s->footerView()},           {"header", s->headerView()},
        {"controls", s->videoControls()->view()}, {"call time", s->videoTimerLabel()},
        {"hold label", s->videoHoldMessageLabel()}};
    for (const auto& [name, view] : fronts) {
      if (!view || !shows(*view)) continue;
      const ui::Rect at = view->convertRectTo(view->bounds(), nullptr);
      if (at.intersects(preview)) over.push_back(name);
      if (!window_->bounds().contains(at)) over.push_back(std::string(name) + " outside the window");
    }
    return over;
  };
  using List = std::vector<std::string>;
  incoming("carol", true);
  EXPECT_EQ(coveringViews(), List{}) << "incoming";
  endCall();

  placeCall(KMediaCall::kTypeVideo);
  driver_->runUntilIdle();
  EXPECT_TRUE(shows(*screen()->videoControls()->view()));
  EXPECT_EQ(coveringViews(), List{}) << "calling";
  connectCall();
  EXPECT_TRUE(shows(*screen()->videoControls()->view()));
  EXPECT_EQ(coveringViews(), List{}) << "connected, controls shown";
  driver_->advance(5.1);
  EXPECT_FALSE(shows(*screen()->videoControls()->view()));
  EXPECT_EQ(coveringViews(), List{}) << "controls hidden";
  EXPECT_EQ(screen()->localVideoCallView()->frame().maxY(), 460 - 6) << "down in the corner";
  ASSERT_TRUE(driver_->tap(ui::Point{30, 200}));
  EXPECT_EQ(coveringViews(), List{}) << "controls shown again";
}

TEST_F(CallScreenTest, TheCameraFlipNeedsAFrontCamera) {
  for (const bool front : {true, false}) {
    SCOPED_TRACE(front);
    deviceFeatures_ = front ? (1 | 2 | 4 | 8) : (1 | 2 | 4);
    placeCall(KMediaCall::kTypeVideo);
    driver_->runUntilIdle();
    auto s = screen();
    auto flip = s->videoControls()->flipCameraButton();
    EXPECT_EQ(flip->isEnabled(), front);
    EXPECT_EQ(flip->accessibilityLabel(), "Flip camera");
    const int before = flips_;
    driver_->tap(*flip);
    EXPECT_EQ(flips_, before + (front ? 1 : 0));
    endCall();
  }
}

// Once connected the header hides and the controls move up into its room: a
// tap anywhere on a control reaches it, never the video behind (which would
// hide the controls instead), for a placed call and an answered one, in the
// program's screen under the status bar and in a full-height one, when the
// controls show at the connection and when a tap on the video brings them
// back.
TEST_F(CallScreenTest, EveryPartOfTheVideoControlsTakesItsTaps) {
  struct Case {
    const char* name;
    bool answered;
    ui::Rect mainView;
  };
  const Case cases[] = {{"placed, under the status bar", false, {0, 20, 320, 460}},
                        {"answered, under the status bar", true, {0, 20, 320, 460}},
                        {"answered, full height", true, {0, 0, 320, 480}}};
  for (const Case& c : cases) {
    for (const bool broughtBack : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (broughtBack ? ", brought back by a tap" : ", at the connection"));
      appDelegate_->mainView()->setFrame(c.mainView);
      connectVideoCall(c.answered);
      if (HasFatalFailure()) return;
      auto s = screen();
      if (broughtBack) {
        driver_->advance(5.1);
        ASSERT_FALSE(shows(*s->videoControls()->view()));
        ASSERT_TRUE(driver_->tap(ui::Point{30, 300}));
      }
      ASSERT_TRUE(shows(*s->videoControls()->view()));
      auto& controls = *s->videoControls();
      const std::shared_ptr<ui::Button> buttons[] = {controls.muteButton(), controls.speakerButton(),
                                                     controls.holdButton(), controls.flipCameraButton()};
      for (const auto& button : buttons) {
        const ui::Rect r = button->convertRectTo(button->bounds(), nullptr);
        for (const ui::Point p : {ui::Point{r.minX() + 2, r.minY() + 2}, ui::Point{r.maxX() - 2, r.minY() + 2},
                                  ui::Point{r.midX(), r.midY()}, ui::Point{r.minX() + 2, r.maxY() - 2}}) {
          auto hit = window_->hitTest(p, nullptr);
          EXPECT_TRUE(hit && hit->isDescendantOf(*button))
              << button->accessibilityLabel() << " at " << p.x << "," << p.y << " gives its tap to "
              << (hit ? hit->className() : "nothing");
        }
      }
      // A tap near Mute's top edge mutes and leaves the controls and End Call shown.
      const ui::Rect mute = controls.muteButton()->convertRectTo(controls.muteButton()->bounds(), nullptr);
      sdk().clearCalls();
      ASSERT_TRUE(driver_->tap(ui::Point{mute.midX(), mute.minY() + 3}));
      EXPECT_TRUE(sdkCalled("kmsdk_mute"));
      EXPECT_TRUE(shows(*s->videoControls()->view()));
      EXPECT_TRUE(shows(*s->footerView()));
      endCall();
    }
  }
}

// The answerer's End Call, tapped where it shows at the connection, at a
// time after a tap on the picture: it ends the call whenever that tap
// brought the controls back, however soon after it and also past the time
// at which the controls shown at the connection would have hidden. A tap on
// the picture while the controls still show takes them away instead, and
// End Call's tap then lands on the picture and brings them back.
TEST_F(CallScreenTest, EndCallTakesATapAfterATapOnThePictureBroughtTheControlsBack) {
  struct Case {
    const char* name;
    double tappedAwayAt;  // seconds after the connection; negative: not tapped away
    double pictureTapAt;
    bool ends;
  };
  const Case cases[] = {
      {"hid on their own", -1, 5.5, true},
      {"tapped away, brought back before their first hide", 4.0, 4.6, true},
      {"tapped while they still show", -1, 3.0, false},
  };
  const ui::Point picture{30, 300};
  for (const Case& c : cases) {
    for (const double delay : {0.1, 0.3, 0.8, 1.5}) {
      SCOPED_TRACE(std::string(c.name) + ", End Call " + std::to_string(delay) + " s after the picture tap");
      connectVideoCall(true);
      if (HasFatalFailure()) return;
      auto s = screen();
      auto endCallButton = VLMediaCallViewController::outgoingCallFooter()->endCallButton();
      ASSERT_TRUE(shows(*endCallButton));
      const ui::Point endCallAt = endCallButton->convertPointTo(endCallButton->bounds().center(), nullptr);
      double now = 0;
      if (c.tappedAwayAt >= 0) {
        driver_->advance(c.tappedAwayAt - now);
        now = c.tappedAwayAt;
        ASSERT_TRUE(driver_->tap(picture));
        ASSERT_FALSE(shows(*endCallButton));
      }
      driver_->advance(c.pictureTapAt - now);
      ASSERT_TRUE(driver_->tap(picture));
      EXPECT_EQ(shows(*endCallButton), c.ends);
      driver_->advance(delay);
      sdk().clearCalls();
      ASSERT_TRUE(driver_->tap(endCallAt));
      EXPECT_EQ(sdkCalled("kmsdk_hangup"), c.ends);
      if (!c.ends) {
        EXPECT_TRUE(shows(*s->videoControls()->view()));
        EXPECT_TRUE(shows(*endCallButton));
      }
      endCall();
    }
  }
}

// The controls draw the call as it is whenever they appear: a video call
// plays on the speaker from its connection, and Speaker is drawn on then and
// each time a tap brings the controls back; a tap on Speaker draws what the
// call then does.
TEST_F(CallScreenTest, TheVideoControlsDrawTheSpeakerAsTheCallPlays) {
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "placed");
    connectVideoCall(answered);
    if (HasFatalFailure()) return;
    auto s = screen();
    auto& controls = *s->videoControls();
    ASSERT_TRUE(shows(*controls.view()));
    ASSERT_TRUE(s->call()->isAudioPlayingOnSpeaker());
    EXPECT_TRUE(controls.speakerButton()->isSelected()) << "drawn at the connection";
    driver_->advance(5.1);
    ASSERT_FALSE(shows(*controls.view()));
    ASSERT_TRUE(driver_->tap(ui::Point{30, 300}));
    EXPECT_TRUE(controls.speakerButton()->isSelected()) << "drawn when brought back";
    ASSERT_TRUE(driver_->tap(*controls.speakerButton()));
    EXPECT_FALSE(s->call()->isAudioPlayingOnSpeaker());
    EXPECT_FALSE(controls.speakerButton()->isSelected());
    ASSERT_TRUE(driver_->tap(*controls.speakerButton()));
    EXPECT_TRUE(controls.speakerButton()->isSelected());
    endCall();
  }
}

// A tap on any of the video controls starts their hide delay again: a tap
// at 4 s keeps them and End Call showing at 6 s, and they hide a whole
// delay after the tap.
TEST_F(CallScreenTest, ATapOnAVideoControlKeepsTheControlsAndEndCallShowing) {
  struct Case {
    const char* name;
    std::shared_ptr<ui::Button> (*button)(calls::VLMediaCallVideoControlsViewController&);
  };
  const Case cases[] = {
      {"Mute", [](calls::VLMediaCallVideoControlsViewController& c) { return c.muteButton(); }},
      {"Speaker", [](calls::VLMediaCallVideoControlsViewController& c) { return c.speakerButton(); }},
      {"Flip camera", [](calls::VLMediaCallVideoControlsViewController& c) { return c.flipCameraButton(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    placeCall(KMediaCall::kTypeVideo);
    driver_->runUntilIdle();
    connectCall();
    auto s = screen();
    auto endCallButton = VLMediaCallViewController::outgoingCallFooter()->endCallButton();
    driver_->advance(4.0);
    ASSERT_TRUE(shows(*s->videoControls()->view()));
    ASSERT_TRUE(driver_->tap(*c.button(*s->videoControls())));
    driver_->advance(2.0);
    EXPECT_TRUE(shows(*s->videoControls()->view())) << "at 6 s";
    EXPECT_TRUE(shows(*endCallButton)) << "at 6 s";
    driver_->advance(2.9);
    EXPECT_TRUE(shows(*endCallButton)) << "at 8.9 s";
    driver_->advance(0.2);
    EXPECT_FALSE(shows(*s->videoControls()->view())) << "a whole delay after the tap";
    EXPECT_FALSE(shows(*endCallButton));
    endCall();
  }
}

// ---- the video view ----

void fillPicture(vox::FrameBufferView& buffer, int width, int height, uint32_t left, uint32_t right,
                 size_t bytes = 0) {
  std::lock_guard lock(buffer.mutex);
  buffer.width = width;
  buffer.height = height;
  const size_t count = width > 0 && height > 0 ? static_cast<size_t>(width) * static_cast<size_t>(height) : 0;
  buffer.argb.assign(bytes ? bytes : count * 4, 0);
  for (size_t i = 0; i < count && (i + 1) * 4 <= buffer.argb.size(); ++i) {
    const uint32_t px = static_cast<int>(i % static_cast<size_t>(width)) < width / 2 ? left : right;
    std::memcpy(&buffer.argb[i * 4], &px, 4);
  }
  ++buffer.version;
}

class VideoViewTest : public ::testing::Test {
 protected:
  fnd::ManualClock clock_;
};

TEST_F(VideoViewTest, PicturesFromAnotherThreadCauseOneRedrawPerTurn) {
  auto view = VLVideoCallView::create({0, 0, 80, 40});
  EXPECT_TRUE(view->isOpaque());
  EXPECT_EQ(view->backgroundColor(), ui::Color::black());
  vox::FrameBufferView* buffer = &view->frameBuffer();
  std::thread video([buffer] {
    for (int i = 0; i < 10; ++i) {
      fillPicture(*buffer, 4, 2, 0xFFFF0000u, 0xFF0000FFu);
      buffer->frameDelivered();
    }
  });
  video.join();
  EXPECT_EQ(view->picturesDelivered(), 10u);
  EXPECT_EQ(view->redrawsPosted(), 0u) << "redraws happen on the main loop";
  fnd::RunLoop::main().runFor(fnd::Ms(0));
  EXPECT_EQ(view->redrawsPosted(), 1u);
  EXPECT_TRUE(view->needsDisplay());

  // Drawn scaled to the bounds: red on the left half, blue on the right.
  ui::ImageContext ic({80, 40});
  view->draw(ic.context(), view->bounds());
  ui::Image drawn = ic.makeImage();
  EXPECT_GT(drawn.pixel(10, 20).r, 0.9);
  EXPECT_LT(drawn.pixel(10, 20).b, 0.1);
  EXPECT_GT(drawn.pixel(70, 20).b, 0.9);
}

TEST_F(VideoViewTest, PicturesKeepTheirAspectCentredInTheView) {
  struct Case {
    double width, height;
    ui::Rect bounds, drawn;
  };
  const Case cases[] = {
      {640, 480, {0, 0, 320, 440}, {0, 100, 320, 240}},   // a camera picture in the phone's portrait view
      {640, 480, {0, 0, 132, 108}, {0, 4.5, 132, 99}},    // in the phone's preview
      {480, 640, {0, 0, 320, 200}, {85, 0, 150, 200}},    // a portrait picture in a wide view
      {4, 2, {0, 0, 80, 40}, {0, 0, 80, 40}},             // the view's own aspect fills it
      {0, 2, {0, 0, 80, 40}, {0, 0, 80, 40}},
  };
  for (const Case& c : cases) EXPECT_EQ(VLVideoCallView::pictureRect(c.width, c.height, c.bounds), c.drawn);

  // A 4:3 picture, red left and blue right, in a tall view: black above and
  // below it, and each colour as wide as it is in the picture.
  auto view = VLVideoCallView::create({0, 0, 40, 80});
  fillPicture(view->frameBuffer(), 4, 3, 0xFFFF0000u, 0xFF0000FFu);
  ui::ImageContext ic({40, 80});
  ic.context().setFillColor(ui::Color::black());
  ic.context().fillRect({0, 0, 40, 80});
  view->draw(ic.context(), view->bounds());
  ui::Image drawn = ic.makeImage();
  EXPECT_LT(drawn.pixel(20, 5).r + drawn.pixel(20, 5).b, 0.1) << "above the picture";
  EXPECT_LT(drawn.pixel(20, 75).r + drawn.pixel(20, 75).b, 0.1) << "below the picture";
  EXPECT_GT(drawn.pixel(5, 40).r, 0.9);
  EXPECT_GT(drawn.pixel(35, 40).b, 0.9);
}

TEST_F(VideoViewTest, PicturesOfBadSizesAreNotDrawn) {
  auto view = VLVideoCallView::create({0, 0, 80, 40});
  struct Case {
    int width, height;
    size_t bytes;
  };
  const Case cases[] = {{0, 10, 4}, {10, 0, 4}, {-5, 10, 4}, {10, -5, 4}, {100000, 2, 16}, {2, 100000, 16},
                        {4, 2, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    fillPicture(view->frameBuffer(), c.width, c.height, 0xFFFF0000u, 0xFF0000FFu, c.bytes);
    EXPECT_TRUE(view->currentPicture().isNull());
    ui::ImageContext ic({80, 40});
    view->draw(ic.context(), view->bounds());
  }
  fillPicture(view->frameBuffer(), 4, 2, 0xFFFF0000u, 0xFF0000FFu);
  EXPECT_FALSE(view->currentPicture().isNull());
}

TEST(VideoRenderTarget, OnlyVideoViewsHaveOne) {
  auto video = VLVideoCallView::create({0, 0, 10, 10});
  auto plain = ui::View::create({0, 0, 10, 10});
  EXPECT_EQ(calls::videoRenderTarget(video.get()), &video->frameBuffer());
  EXPECT_EQ(calls::videoRenderTarget(plain.get()), nullptr);
  EXPECT_EQ(calls::videoRenderTarget(nullptr), nullptr);
}

}  // namespace
}  // namespace callscreentest
