// The tablet call screens as a person sees them (UI_UPDATE_REFERENCE
// rewrites the references): an incoming video call, a placed one ringing,
// a connected video call with its controls, the remote video shrunk, the
// other side holding a video and a voice call, and a call to a number with
// the dial pad open.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "support/tablet_call_fixture.h"
#include "ui/graphics_context.h"
#include "ui_fixture.h"

namespace tabletcalltest {
namespace {

using calls::KMediaCall;

// A stand-in camera picture: a sky-to-grass gradient with a person in it.
ui::Image cameraPicture(ui::Color shirt) {
  ui::ImageContext ic({320, 240});
  auto& g = ic.context();
  g.drawLinearGradient(ui::Gradient::twoStop(ui::Color::rgb(0.55, 0.75, 0.95), ui::Color::rgb(0.3, 0.55, 0.3)),
                       {0, 0}, {0, 240});
  g.drawImage(ui::testing::drawnPortrait(shirt), ui::Rect(100, 60, 120, 120));
  return ic.makeImage();
}

// Hands a picture to a video view the way the SDK's window render does:
// scaled into its frame buffer (B, G, R, A bytes), then announced.
void deliverPicture(calls::VLVideoCallView& view, const ui::Image& picture) {
  auto& buffer = view.frameBuffer();
  {
    std::lock_guard lock(buffer.mutex);
    buffer.width = picture.pixelWidth();
    buffer.height = picture.pixelHeight();
    buffer.argb.resize(static_cast<size_t>(buffer.width) * buffer.height * 4);
    size_t at = 0;
    for (int y = 0; y < buffer.height; ++y)
      for (int x = 0; x < buffer.width; ++x) {
        const ui::Color c = picture.pixel(x, y);
        for (double channel : {c.b * c.a, c.g * c.a, c.r * c.a, c.a})
          buffer.argb[at++] = static_cast<uint8_t>(std::lround(channel * 255));
      }
    ++buffer.version;
  }
  if (buffer.frameDelivered) buffer.frameDelivered();
}

class TabletCallPictures : public TabletCallTest {
 protected:
  // A placed call's screen, shown as the call connects and then for
  // `seconds` of call time.
  template <class Screen>
  void connect(const calls::KMediaCallPtr& call, Screen& screen, double seconds) {
    screen.showOutgoingCall();
    call->setStatus(KMediaCall::kStatusConnecting);
    call->setStatus(KMediaCall::kStatusConnected);
    screen.startShowingActiveCall();
    advance(seconds);
  }

  std::shared_ptr<calls::KPVideoCallViewController> connectedVideo() {
    auto call = placedCall(KMediaCall::kTypeVideo);
    auto screen = videoScreen(call);
    connect(call, *screen, 75.2);
    deliverPicture(*screen->remoteVideoView(), cameraPicture(ui::Color::rgb(0.8, 0.3, 0.2)));
    deliverPicture(*screen->localVideoView(), cameraPicture(ui::Color::rgb(0.2, 0.3, 0.8)));
    return screen;
  }
};

TEST_F(TabletCallPictures, IncomingVideoCall) {
  auto call = incomingCall("bob", true);
  auto screen = videoScreen(call);
  screen->showIncomingCallInMode(false);
  EXPECT_TRUE(looksLike("tablet_incoming.png"));
}

// A placed video call ringing at bob's: the caller's own picture in its
// corner above the footer, clear of the buttons.
TEST_F(TabletCallPictures, PlacedVideoCallRinging) {
  auto call = placedCall(KMediaCall::kTypeVideo);
  auto screen = videoScreen(call);
  screen->showOutgoingCall();
  call->setStatus(KMediaCall::kStatusConnecting);
  advance(0.6);
  deliverPicture(*screen->localVideoView(), cameraPicture(ui::Color::rgb(0.2, 0.3, 0.8)));
  EXPECT_TRUE(looksLike("tablet_outgoing_video.png"));
}

TEST_F(TabletCallPictures, ConnectedVideoWithControls) {
  auto screen = connectedVideo();
  ASSERT_TRUE(driver->tap(*screen->remoteVideoView()));
  advance(0.4);
  EXPECT_TRUE(looksLike("tablet_connected_video.png"));
}

TEST_F(TabletCallPictures, ShrunkRemoteVideo) {
  auto screen = connectedVideo();
  screen->call()->setRemoteVideoSize(320, 240);
  screen->shrinkVideo();
  advance(0.3);
  EXPECT_TRUE(looksLike("tablet_shrunk.png"));
}

TEST_F(TabletCallPictures, RemoteHold) {
  auto screen = connectedVideo();
  screen->call()->setRemoteHold(true);
  advance(0.3);
  EXPECT_TRUE(looksLike("tablet_remote_hold.png"));
}

TEST_F(TabletCallPictures, VoiceCallOnRemoteHold) {
  auto call = placedCall(KMediaCall::kTypeVoice);
  auto screen = voiceScreen(call);
  connect(call, *screen, 12.2);
  call->setRemoteHold(true);
  EXPECT_TRUE(looksLike("tablet_voice_remote_hold.png"));
}

TEST_F(TabletCallPictures, PhoneCallWithTheDialPad) {
  auto call = placedCall(KMediaCall::kTypePhone);
  auto screen = voiceScreen(call);
  connect(call, *screen, 42.2);
  ASSERT_TRUE(driver->tap(*screen->dialpadButton()));
  advance(0.4);
  EXPECT_TRUE(looksLike("tablet_voice_dialpad.png"));
}

}  // namespace
}  // namespace tabletcalltest
