// The pins, on the engine through a service and, where the engine calls
// matter, alone over a recording kit.
#include <gtest/gtest.h>

#include "core_video/engine_factory.h"
#include "pin/devices.h"
#include "recording_kit.h"
#include "video_rig.h"

namespace rmcvtest {
namespace {

// These tests make transport, capture and rendering pins and judge them by return values, owner
// reports, log text and engine state. The Pins tests go through a service handle: a start is only
// posted, so they call settle before reading the owner's reports, and they release their pins
// before finish. The KitPins tests build pin objects directly on an engine over a recording kit,
// so they can compare the exact engine calls a pin makes.
class Pins : public VideoTest {};

TEST_F(Pins, StartTwiceAndPacketsBeforeStart) {
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video_transport_input_pin_info info;
  tag_pin_dummy* rtp = rmc_video_create_transport_input_pin(h, &info);
  ASSERT_NE(rtp, nullptr);
  const unsigned char packet[12] = {0x80, 0x7B, 0, 1};
  rmc_data data{12, packet};
  // A stopped pin drops the packet yet still answers true, so the return value does not prove
  // delivery; the log has to show that. Only the released pin further down answers false.
  EXPECT_TRUE(rmc_video_pin_write(rtp, &data));
  EXPECT_TRUE(log_.contains("OnRTP pin is stopped"));
  EXPECT_FALSE(log_.contains("->>[ch="));  // the engine saw nothing

  // Both starts are posted before the single settle. The second one only logs, which is why
  // exactly one started report is expected.
  rmc_video_pin_start(h, rtp);
  rmc_video_pin_start(h, rtp);
  settle(h);
  EXPECT_TRUE(log_.contains("::start pin has not been stopped, type=[2]"));
  ASSERT_EQ(owner.with(rmc_video_event_pin_started).size(), 1u);
  EXPECT_EQ(owner.with(rmc_video_event_pin_started)[0].pin, rtp);
  rmc_video_pin_write(rtp, &data);
  EXPECT_TRUE(log_.contains("->>[ch="));
  // The log is read right after the second stop without a settle, so a stop has to be finished by
  // the time the call returns.
  EXPECT_TRUE(rmc_video_pin_stop(h, rtp));
  EXPECT_TRUE(rmc_video_pin_stop(h, rtp));  // stopping again still stops
  EXPECT_TRUE(log_.contains("::stop is already stopped or has not been started, type=[2]"));
  EXPECT_TRUE(rmc_video_release_pin(h, rtp));
  EXPECT_FALSE(rmc_video_pin_write(rtp, &data));  // a released pin is refused
  finish(h);
}

TEST_F(Pins, AnOutgoingPacketNobodyWritesIsRefused) {
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video_transport_output_pin_info info;
  tag_pin_dummy* out = rmc_video_create_transport_output_pin(h, &info);
  ASSERT_NE(out, nullptr);
  const unsigned char packet[10] = {};
  // Called on the pin directly, as the engine would. With no callback registered the written count
  // stays 0 against 10 requested, and that mismatch is returned as -1.
  EXPECT_EQ(system_of(h)->rtp_output_()->SendPacket(0, packet, 10), -1);
  EXPECT_TRUE(log_.contains("requested=[10], written=[0]"));
  struct Writer {
    static void cb(int code, void* data, void* context) {
      auto* record = static_cast<rmc_ed_write_data*>(data);
      *static_cast<int*>(context) = code;
      // Claiming the whole length is what makes the send succeed: the 10 returned below comes from
      // this field. Leaving it untouched would look like the refused packet above.
      record->written = record->length;
    }
  };
  int code = 0;
  // The context is the address of a local int, so the pin is released before the test returns and
  // the int goes away.
  ASSERT_NE(rmc_video_register_pin_callback(h, out, &Writer::cb, &code), nullptr);
  EXPECT_EQ(system_of(h)->rtp_output_()->SendRTCPPacket(0, packet, 10), 10);
  EXPECT_EQ(code, rmc_pin_event_write_rtcp);
  rmc_video_release_pin(h, out);
  finish(h);
}

TEST_F(Pins, ReceiveCodecsStopAtTheFirstRefusal) {
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video_transport_input_pin_info info;
  tag_pin_dummy* rtp = rmc_video_create_transport_input_pin(h, &info);
  // Entry 0 is accepted, entry 1 has an unknown name and is refused, and entry 2 must never be
  // tried, although it would be valid.
  auto list = video_list({video_codec(123, "LSVX", 640, 480, 30), video_codec(99, "NOPE", 640, 480, 30),
                          video_codec(126, "H264", 640, 480, 30)});
  EXPECT_FALSE(rmc_video_update_recv_codec(h, rtp, &list));
  EXPECT_TRUE(log_.contains("SetReceiveCodec called ch()="));
  EXPECT_TRUE(log_.contains(", idx=1, error="));
  EXPECT_FALSE(log_.contains("idx=2"));
  // A count over 32 reads 32 entries.
  list.numCodecs = 33;
  // Every entry of the array is filled, because the 32 that are read must all be acceptable; a
  // leftover NOPE at index 1 would end the run there again.
  for (auto& c : list.codecs) c = video_codec(126, "H264", 640, 480, 30);
  EXPECT_TRUE(rmc_video_update_recv_codec(h, rtp, &list));
  EXPECT_TRUE(log_.contains("numCodecs=33, only 32 read"));
  list.numCodecs = 0;
  EXPECT_TRUE(rmc_video_update_recv_codec(h, rtp, &list));
  EXPECT_TRUE(log_.contains("invalid numCodecs=0"));
  // This has to come before the output pin is made. Without that pin the call does nothing and
  // answers true; with it, the same empty list is an error.
  EXPECT_TRUE(rmc_video_update_send_codec(h, nullptr, &list));  // no output pin: logged only
  EXPECT_TRUE(log_.contains("rtp_output_ is not created"));
  rmc_video_transport_output_pin_info out_info;
  tag_pin_dummy* out = rmc_video_create_transport_output_pin(h, &out_info);
  EXPECT_FALSE(rmc_video_update_send_codec(h, nullptr, &list));
  EXPECT_TRUE(log_.contains("VoxVE_SetSendCodec failed numCodecs=0"));
  list = video_list({video_codec(126, "H264", 352, 288, 15)});
  // The configuration text (H.264's packetization mode) reaches the engine's record.
  const std::string mode0 = "packetization-mode=0";
  // No NUL is copied after the text. The 20 characters are delimited only by configParameterSize,
  // so the comparison below also builds its string from pointer and size.
  std::copy(mode0.begin(), mode0.end(), list.codecs[0].configParameters);
  list.codecs[0].configParameterSize = static_cast<uint8_t>(mode0.size());
  EXPECT_TRUE(rmc_video_update_send_codec(h, nullptr, &list));
  EXPECT_EQ(system_of(h)->rtp_output_()->send_width(), 352);
  IKCoreVideo::CodecInst sent;
  ASSERT_EQ(system_of(h)->engine()->GetSendCodec(system_of(h)->channel(), &sent), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sent.configParameters), sent.configParameterSize), mode0);
  rmc_video_release_pin(h, out);
  rmc_video_release_pin(h, rtp);
  finish(h);
}

TEST_F(Pins, TwoCapturePinsShareOneCameraChange) {
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video_capture_pin_info info;  // no device: the camera of index 0
  tag_pin_dummy* a = rmc_video_create_capture_pin(h, &info);
  tag_pin_dummy* b = rmc_video_create_capture_pin(h, &info);
  rmc_video_pin_start(h, a);
  rmc_video_pin_start(h, b);
  settle(h);
  EXPECT_EQ(owner.with(rmc_video_event_pin_started).size(), 2u);
  // Two pins report a start, but the device is set only once, by whichever start comes first.
  EXPECT_EQ(log_.count("Calling setcapturedevice"), 1);
  EXPECT_TRUE(log_.contains("display_name=Synthetic camera, name=synthetic:0"));
  rmc_video_pin_stop(h, a);
  rmc_video_pin_stop(h, b);
  // The two stops together add a single change, so the count goes from 1 to 2 and not to 3.
  EXPECT_EQ(log_.count("Calling setcapturedevice"), 2);
  // No camera at all: the start fails and the owner hears of it.
  cameras_.setCameras({});
  // A stopped pin is still held and can be started again. The start itself returns nothing that is
  // checked here; the failure arrives as an owner report after the settle.
  rmc_video_pin_start(h, a);
  settle(h);
  EXPECT_EQ(owner.with(rmc_video_event_pin_error).size(), 1u);
  EXPECT_TRUE(log_.contains("Unable to create the device by index"));
  rmc_video_release_pin(h, a);
  rmc_video_release_pin(h, b);
  finish(h);
}

TEST_F(Pins, LocalRenderingSetsTheSendCodecAndReportsItsSize) {
  // Set before the service and the pin exist, so that the default 640x480 picture comes down to
  // 320x240 from the first codec on.
  kcltest::ScopedPrefs prefs{{"RmcVideoResolution", fnd::Value("qvga")}};
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video_local_rendering_info info;
  info.type = 1;
  info.format = kVoxRenderARGB32;
  tag_pin_dummy* local = rmc_video_create_local_rendering_pin(h, &info);
  rmc_video_pin_start(h, local);
  settle(h);
  // A settle covers only what was posted before it. The second one picks up work that was posted
  // while the first was being handled.
  settle(h);
  ASSERT_FALSE(owner.with(rmc_video_event_local_frame_size).empty());
  EXPECT_EQ(owner.with(rmc_video_event_local_frame_size)[0].values, (std::vector<int>{320, 240}));
  EXPECT_TRUE(log_.contains("framerate=30, height=240, width=320"));
  IKCoreVideo::CodecInst sent;
  ASSERT_EQ(system_of(h)->engine()->GetSendCodec(system_of(h)->channel(), &sent), 0);
  EXPECT_EQ(sent.width, 320);
  // No codec list was given in this test, so this name and size come from starting the local pin.
  EXPECT_STREQ(sent.plName, "LSVX");
  rmc_video_pin_stop(h, local);
  rmc_video_release_pin(h, local);

  // Kind 2: made, but its start fails; a rendering device of kind 2 is not made.
  info.type = 2;
  tag_pin_dummy* odd = rmc_video_create_local_rendering_pin(h, &info);
  ASSERT_NE(odd, nullptr);
  rmc_video_pin_start(h, odd);
  settle(h);
  EXPECT_TRUE(log_.contains("Unknown renderer type"));
  EXPECT_EQ(owner.with(rmc_video_event_pin_error).size(), 1u);
  EXPECT_EQ(rmc_video_create_rendering_pin(h, &info), nullptr);
  rmc_video_release_pin(h, odd);
  finish(h);
}

// Member order matters: the engine is built over the kit, and cfg keeps a raw pointer to the
// engine. Declared this way, each is ready before the next needs it and outlives it on
// destruction.
struct KitPins : ::testing::Test {
  cvtest::RecordingKit kit;
  std::unique_ptr<IKCoreVideo::Engine> engine = cv::KCoreVideo::make_engine(&kit);
  rmc_video::pin::config cfg{engine.get(), nullptr, 4, 0};
  kcltest::LogCapture log;
};

TEST_F(KitPins, LowerResolutionStepsSizeThenRate) {
  rmc_video_local_rendering_info info;
  info.type = 1;
  rmc_video::pin::local_rendering pin(cfg, info, nullptr);
  ASSERT_EQ(pin.start(), rmc_error_none);
  EXPECT_EQ(pin.codec().width, 640);
  // Forgets the calls made by start, so the SetSendCodec counts below belong to lower_resolution
  // alone.
  kit.calls.clear();
  EXPECT_FALSE(pin.lower_resolution());  // 640x480 -> 320x240
  EXPECT_EQ(pin.codec().width, 320);
  EXPECT_EQ(kit.count("SetSendCodec"), 1);
  // True means that no further step remains, even though this call still changed the rate. A
  // caller can stop asking on the first true; asking again makes no engine call.
  EXPECT_TRUE(pin.lower_resolution());  // no size left: 30 -> 15 fps
  EXPECT_EQ(pin.codec().frameRate, 15);
  EXPECT_EQ(kit.count("SetSendCodec"), 2);
  EXPECT_TRUE(pin.lower_resolution());  // nothing left
  EXPECT_EQ(kit.count("SetSendCodec"), 2);
  kit.calls.clear();
  EXPECT_TRUE(pin.stop());
  EXPECT_EQ(kit.count("AddLocalRenderer callback null"), 1);
}

TEST_F(KitPins, AnEmptyRecorderCallsNothingAndFiltersAreWithdrawn) {
  // The info keeps its defaults and so names nothing to record; start and stop must then succeed
  // without touching the engine.
  rmc_video_file_render_info info;
  rmc_video::pin::recorder rec(cfg, rmc_video::pin::kFileRendering, info);
  kit.calls.clear();
  EXPECT_EQ(rec.start(), rmc_error_none);
  EXPECT_TRUE(rec.stop());
  EXPECT_TRUE(kit.calls.empty());

  rmc_video_rendering_info view;
  int target = 0;
  view.hWnd = &target;
  {
    rmc_video::pin::rendering_device remote(cfg, view);
    remote.enable_filter(true);
    remote.enable_filter(false);
    EXPECT_EQ(kit.count("RegisterRenderCallback null"), 1);
    // Switched on again so that detach has a filter to withdraw.
    remote.enable_filter(true);
    kit.calls.clear();
    remote.detach();  // what the system does before it lets a pin go
  }
  // Compared after the block has closed, so the destructor has run too. Exact equality shows that
  // detach withdraws the filter before the view and that destruction does not repeat either call.
  EXPECT_EQ(kit.calls, (std::vector<std::string>{"RegisterRenderCallback null", "AddRemoteRenderer view null"}));
}

}  // namespace
}  // namespace rmcvtest
