// Pictures of the phone's call screen for a person to look at, kept as
// references: placed, incoming, connected, with the keypad, on hold, a
// video call with its preview, and the preview before the call connects.
// With UI_UPDATE_REFERENCE set the references are written afresh.
#include <gtest/gtest.h>

#include <cstring>

#include "support/call_screen_fixture.h"
#include "ui_fixture.h"

namespace callscreentest {
namespace {

using calls::KMediaCall;

// A test card as the engine would scale it in: four coloured quarters with a
// light band, in the frame buffer's B, G, R, A order.
void showTestCard(calls::VLVideoCallView& view, int width, int height, bool warm) {
  vox::FrameBufferView& buffer = view.frameBuffer();
  {
    std::lock_guard lock(buffer.mutex);
    buffer.width = width;
    buffer.height = height;
    buffer.argb.resize(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const bool right = x >= width / 2, low = y >= height / 2;
        uint8_t r = warm ? (right ? 230 : 200) : (right ? 40 : 70);
        uint8_t g = low ? 150 : 90;
        uint8_t b = warm ? 60 : (right ? 220 : 180);
        if (std::abs(y - height / 3) < height / 20) r = g = b = 235;
        uint8_t* px = &buffer.argb[(static_cast<size_t>(y) * width + x) * 4];
        px[0] = b;
        px[1] = g;
        px[2] = r;
        px[3] = 255;
      }
    }
    ++buffer.version;
  }
  buffer.frameDelivered();
}

class CallScreenGolden : public CallScreenTest {
 protected:
  void expectPicture(const std::string& name) {
    driver_->runUntilIdle();
    EXPECT_TRUE(driver_->snapshotMatches(ui::testing::outputPath("call_" + name), golden(name))) << name;
  }
};

TEST_F(CallScreenGolden, PhoneVoiceScreens) {
  placeCall(KMediaCall::kTypeVoice, "bob");
  expectPicture("phone_outgoing.png");
  connectCall();
  jump(65);
  expectPicture("phone_connected.png");
  driver_->tap(*screen()->voiceControls()->holdButton());
  expectPicture("phone_on_hold.png");
  endCall();

  incoming("carol");
  expectPicture("phone_incoming.png");
  endCall();

  placeCall(KMediaCall::kTypePhone, "5551234");
  connectCall();
  driver_->tap(*screen()->voiceControls()->dialpadButton());
  driver_->advance(2.1);
  expectPicture("phone_keypad.png");
}

TEST_F(CallScreenGolden, PhoneVideoScreens) {
  placeCall(KMediaCall::kTypeVideo, "bob");
  driver_->advance(0.5);
  showTestCard(*screen()->localVideoCallView(), 176, 144, true);
  expectPicture("phone_preview.png");
  connectCall();
  showTestCard(*screen()->remoteVideoCallView(), 320, 240, false);
  showTestCard(*screen()->localVideoCallView(), 176, 144, true);
  jump(3);
  expectPicture("phone_video.png");
}

}  // namespace
}  // namespace callscreentest
