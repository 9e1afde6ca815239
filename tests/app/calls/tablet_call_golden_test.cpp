// The tablet call screens as a person sees them (UI_UPDATE_REFERENCE
// rewrites the references): an incoming video call, a connected video call
// with its controls, the remote video shrunk, the other side holding, and a
// call to a number with the dial pad open.
#include <gtest/gtest.h>

#include "support/tablet_call_fixture.h"
#include "ui/graphics_context.h"
#include "ui/image_view.h"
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

void showPicture(ui::View& videoView, const ui::Image& picture) {
  auto frame = ui::ImageView::create(videoView.bounds());
  frame->setImage(picture);
  frame->setContentMode(ui::ContentMode::ScaleAspectFill);
  frame->setClipsToBounds(true);
  frame->setUserInteractionEnabled(false);
  frame->setAutoresizingMask(ui::kFlexibleWidth | ui::kFlexibleHeight);
  videoView.addSubview(frame);
}

class TabletCallPictures : public TabletCallTest {
 protected:
  std::shared_ptr<calls::KPVideoCallViewController> connectedVideo() {
    auto call = placedCall(KMediaCall::kTypeVideo);
    auto screen = videoScreen(call);
    screen->showOutgoingCall();
    call->setStatus(KMediaCall::kStatusConnecting);
    call->setStatus(KMediaCall::kStatusConnected);
    screen->startShowingActiveCall();
    advance(75.2);
    showPicture(*screen->remoteVideoView(), cameraPicture(ui::Color::rgb(0.8, 0.3, 0.2)));
    showPicture(*screen->localVideoView(), cameraPicture(ui::Color::rgb(0.2, 0.3, 0.8)));
    return screen;
  }
};

TEST_F(TabletCallPictures, IncomingVideoCall) {
  auto call = incomingCall("bob", true);
  auto screen = videoScreen(call);
  screen->showIncomingCallInMode(false);
  EXPECT_TRUE(looksLike("tablet_incoming.png"));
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

TEST_F(TabletCallPictures, PhoneCallWithTheDialPad) {
  auto call = placedCall(KMediaCall::kTypePhone);
  auto screen = voiceScreen(call);
  screen->showOutgoingCall();
  call->setStatus(KMediaCall::kStatusConnecting);
  call->setStatus(KMediaCall::kStatusConnected);
  screen->startShowingActiveCall();
  advance(42.2);
  ASSERT_TRUE(driver->tap(*screen->dialpadButton()));
  advance(0.4);
  EXPECT_TRUE(looksLike("tablet_voice_dialpad.png"));
}

}  // namespace
}  // namespace tabletcalltest
