// Video pin wrappers over the video media service: failure texts, rendering
// information of an unknown kind, reports of the wrapper's own pin only.
#include <gtest/gtest.h>

#include "failure_texts.h"

#include "fake_video_devices.h"
#include "kmsdk/video_pins.h"

namespace {

// Each test gets a started video service with one synthetic camera installed beforehand. Members
// are destroyed in reverse order, so the channel goes before cameras_ even when a test ends early.
class VideoPins : public ::testing::Test {
 protected:
  void SetUp() override {
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
    channel_ = std::make_unique<rmc::video::channel>(rmc_video_create_info{});
    rmc_video_start(channel_->handle());
  }
  void TearDown() override {
    rmc_video_stop(channel_->handle());
    channel_.reset();
  }
  fakes::FakeVideoDevices cameras_;
  std::unique_ptr<rmc::video::channel> channel_;
};

TEST_F(VideoPins, CreationFailureTexts) {
  const auto external = rmc::video::rendering_info(1, std::make_unique<rmc::video::external_render_device_info>());
  // The null first argument makes each pin creation fail. The two local_render_device constructors
  // are told apart by their text: separate arguments give "render:", a rendering_info gives
  // "local_render:".
  kmsdktest::expect_failure_texts({
      {[&] { rmc::video::render_device d(nullptr, {}, external); },
       "render_device: unable to create rmc_video_create_rendering_pin"},
      {[&] { rmc::video::local_render_device d(nullptr, {}, 1, nullptr, nullptr, nullptr); },
       "render: unable to create rmc_video_create_rendering_pin"},
      {[&] { rmc::video::local_render_device d(nullptr, {}, external); },
       "local_render: unable to create rmc_video_create_local_rendering_pin"},
      {[&] { rmc::video::local_file_render d(nullptr, "x.y4m", rmc_video_codec_info{}); },
       "file_render: unable to create rmc_video_create_local_file_rendering_pin"},
  });
}

TEST_F(VideoPins, RenderingInformationOfAnotherKindIsABadType) {
  // Kind 2 is accepted on construction; the failure comes later, when the information is copied or
  // converted with to_c().
  const rmc::video::rendering_info file(2, std::make_unique<rmc::video::external_render_device_info>());
  try {
    rmc::video::rendering_info copy(file);
    ADD_FAILURE() << "copied";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "bad type");
  }
  EXPECT_THROW(file.to_c(), std::runtime_error);
  auto window = std::make_unique<rmc::video::window_render_device_info>();
  window->z_order = 3;
  window->right = 0.5f;
  const rmc::video::rendering_info w(0, std::move(window));
  // Converting the copy rather than `w` checks both steps at once: 3 and 0.5 must survive the copy
  // and then to_c().
  const rmc::video::rendering_info copy(w);
  const rmc_video_rendering_info c = copy.to_c();
  EXPECT_EQ(c.type, 0);
  EXPECT_EQ(c.zOrder, 3);
  EXPECT_FLOAT_EQ(c.right, 0.5f);
}

TEST_F(VideoPins, InputsPassOnlyTheirOwnPinsReports) {
  int calls = 0;
  rmc::video::rtp_in_transport_stream rtp(*channel_, [&](int, void*) { ++calls; });
  rmc::video::rtcp_in_transport_stream rtcp(*channel_, {});
  // The leading fields of a pin report. The wrapper compares `pin` with its own pin, so the RTCP
  // pin's report and a null record leave `calls` at 0.
  struct header {
    int type;
    tag_pin_dummy* pin;
  };
  header other{3, rtcp.pin()};
  rtp.on_event(1, &other);
  rtp.on_event(1, nullptr);
  EXPECT_EQ(calls, 0);
  header mine{2, rtp.pin()};
  rtp.on_event(1, &mine);
  EXPECT_EQ(calls, 1);
  // Reports of the whole service carry a bare number: never read as a pin.
  int frame_rate = 15;
  // The record here is a single int, so reading a pin after it would run past the variable. The
  // code alone has to rule these reports out.
  for (int code : {0, 13, 14, 15, 17, 21}) rtp.on_event(code, &frame_rate);
  EXPECT_EQ(calls, 1);

  rmc::video::out_transport_stream out(*channel_, {}, false, true);
  int written = 0;
  out.set_write_handler([&](int code, void*) { written = code; });
  header out_pin{8, out.pin()};
  // The same code 7 is sent twice and just the pin differs: `written` stays 0 for the RTCP pin's
  // record and becomes 7 for the wrapper's own.
  out.forward_event(7, &other);
  EXPECT_EQ(written, 0);
  out.forward_event(7, &out_pin);
  EXPECT_EQ(written, 7);
  rtp.start();
  EXPECT_TRUE(rtp.started());
}

}  // namespace
