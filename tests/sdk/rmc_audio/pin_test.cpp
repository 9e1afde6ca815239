// The pins: start and stop protocol, device pins, the RTP output pin's
// hand-over, codec choice and quality check, the input pins, and pin
// handles that are stale, foreign or of the wrong kind.
#include <gtest/gtest.h>

#include "audio_rig.h"
#include "events.h"
#include "kcl/sf/service.h"
#include "media_clock.h"
#include "pin/transport.h"

namespace rmcatest {
namespace {

using rmc_audio::pin::pin_root;

// The interface hands out pins as opaque pointers, and this cast is how the tests reach members it
// does not offer. Nothing is checked, so pass the handle of a live pin only. A further static_cast
// to rtp_output or rtp_input must match the call that created the pin.
pin_root* root(tag_pin_dummy* h) { return reinterpret_cast<pin_root*>(h); }

// Each test starts with a running service that has its own thread, an owner recording its
// callbacks, and the engine and channel behind it in eng_. Calls such as rmc_audio_pin_start only
// queue their work, so the tests follow them with rmc_audio_count_codecs, which returns once the
// service has worked through what was queued before it.
class Pins : public AudioTest {
 protected:
  void SetUp() override {
    // The base must come first: it counts the live engines and channels before this service adds
    // its own.
    AudioTest::SetUp();
    h_ = started(threaded_info(), owner_);
    rmc_audio_get_audio_eng(h_, &eng_);
  }
  void TearDown() override {
    // The service has to be gone before the base compares those counts again.
    finish(h_);
    AudioTest::TearDown();
  }
  // A second call on the same service replaces the first pin and leaves its handle stale.
  tag_pin_dummy* output_pin() {
    rmc_audio_transport_output_pin_info oi;
    oi.rtcp = 0;
    return rmc_audio_create_transport_output_pin(h_, &oi);
  }
  Owner owner_;
  tag_service_handle* h_ = nullptr;
  rmc::audio::eng_info eng_;
};

TEST_F(Pins, ASecondStartRaisesAndAStopOfAnUnstartedCaptureMutes) {
  rmc_audio_capture_pin_info ci;
  tag_pin_dummy* cap = rmc_audio_create_capture_pin(h_, &ci);
  // Stopping a pin that was never started still succeeds. It logs a line and mutes the channel's
  // input all the same.
  EXPECT_TRUE(rmc_audio_pin_stop(h_, cap));
  EXPECT_TRUE(log_.contains("::stop is already stopeed or has not been started, type=[0]"));
  // The interface is held until the Release below, so the mute state can be read both before and
  // after the start.
  VoxVEVolumeControl* vol = VoxVEVolumeControl::GetInterface(eng_.voice_engine);
  bool muted = false;
  vol->GetInputMute(eng_.audio_channel, muted);
  EXPECT_TRUE(muted);
  rmc_audio_pin_start(h_, cap);
  // No stop lies between the two starts, so this one must end in an engine error instead of a
  // second started event.
  rmc_audio_pin_start(h_, cap);
  // Waits for both starts; without it the mute state and the reports below could be read too
  // early.
  rmc_audio_count_codecs(h_);
  // muted is still true from the first reading, so a false here comes from the start having lifted
  // the mute.
  vol->GetInputMute(eng_.audio_channel, muted);
  EXPECT_FALSE(muted);
  vol->Release();
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  EXPECT_EQ(owner_.with(rmc_pin_event_started)[0].pin, cap);
  EXPECT_EQ(owner_.with(rmc_event_engine_error).size(), 1u);
  EXPECT_TRUE(log_.contains("::start pin has not been stopped, type=[0]"));
  EXPECT_TRUE(rmc_audio_pin_stop(h_, cap));
}

TEST_F(Pins, LocalRenderingNeverStartsAndRenderingCountsPlayout) {
  rmc_audio_rendering_pin_info ri;
  tag_pin_dummy* ren = rmc_audio_create_rendering_pin(h_, &ri);
  rmc_audio_pin_start(h_, ren);
  rmc_audio_pin_set_mute(h_, ren, false);  // already playing: started once
  // From here the pin is really muted and then unmuted. Playout has to be stopped and started in
  // step with that, or one of the log lines checked below would appear.
  rmc_audio_pin_set_mute(h_, ren, true);
  rmc_audio_pin_set_mute(h_, ren, false);
  rmc_audio_count_codecs(h_);
  EXPECT_EQ(log_.count("already started=["), 0);
  EXPECT_TRUE(rmc_audio_pin_stop(h_, ren));
  EXPECT_FALSE(log_.contains("not started=["));
  EXPECT_EQ(owner_.with(rmc_event_engine_error).size(), 0u);

  // The one report belongs to rmc_audio_pin_start; unmuting reports no further start.
  ASSERT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
}

TEST_F(Pins, TheRtpOutputHandOver) {
  tag_pin_dummy* out = output_pin();
  // The downcast holds because output_pin() creates an rtp_output. SendPacket can then be called
  // straight from the test, without codec, start or clock.
  auto* pin = static_cast<rmc_audio::pin::rtp_output*>(root(out));
  // 0x80 is RTP version 2 without padding, extension or contributing sources; the bytes not listed
  // are zero.
  const uint8_t packet[20] = {0x80, 0x00};
  EXPECT_EQ(pin->SendPacket(eng_.audio_channel, packet, 20), 20);  // nobody registered: sent
  EXPECT_FALSE(log_.contains("requested=["));

  // Plays a transport that takes a fixed number of bytes: 20 is the whole packet, 0 is nothing.
  // The context pointer tells the static function which Taker it acts for, and events other than
  // RTP writes are left unanswered.
  struct Taker {
    int take;
    static void fn(int code, void* data, void* context) {
      if (code == rmc_pin_event_write_rtp) static_cast<rmc_ed_write_data*>(data)->written = static_cast<Taker*>(context)->take;
    }
  } all{20}, none{0};
  rmc_audio_register_pin_callback(h_, out, Taker::fn, &all);
  EXPECT_EQ(pin->SendPacket(eng_.audio_channel, packet, 20), 20);
  // Once this Taker is registered its answer decides: 0 of 20 bytes are written, so SendPacket
  // returns -1 and the hand-over counts as failed.
  rmc_audio_register_pin_callback(h_, out, Taker::fn, &none);
  EXPECT_EQ(pin->SendPacket(eng_.audio_channel, packet, 20), -1);
  EXPECT_TRUE(log_.contains("requested=[20], written=[0]"));

  // More than 50 failed hand-overs between two checks make the report bad.
  for (int failures : {50, 51}) {
    // The loop starts at 1 because one failure is already counted. In the first round that is the
    // refused packet above, plus 49 here, making 50. In the second it is the one sent at the end
    // of the first round, plus 50 here, making 51.
    for (int i = 1; i < failures; ++i) pin->SendPacket(eng_.audio_channel, packet, 20);
    // Drops the earlier reports, so each round finds just its own.
    owner_.clear();
    pin->check_local_audio_quality();
    auto reports = owner_.with(rmc_pin_event_local_quality);
    ASSERT_EQ(reports.size(), 1u);
    // 50 failures still give 0, the 51st gives 1. The check also sets the count back to zero,
    // which is why the second round has to build up its 51 afresh.
    EXPECT_EQ(reports[0].value, failures > 50 ? 1 : 0) << failures;
    EXPECT_EQ(pin->failed_hand_overs(), 0);
    if (failures < 51) pin->SendPacket(eng_.audio_channel, packet, 20);
  }
  EXPECT_TRUE(log_.contains("send_fraction_lost_through_network =51 packets"));
}

TEST_F(Pins, SendCodecChoice) {
  tag_pin_dummy* out = output_pin();
  // A list without entries is refused before anything else is set.
  auto empty = codec_list({});
  EXPECT_FALSE(rmc_audio_update_send_codec(h_, nullptr, &empty));
  EXPECT_TRUE(log_.contains("invalid numCodecs=0, code=2"));

  // The CN entry at 16000 Hz must not lead to a comfort noise call, although the list as a whole
  // is accepted.
  auto wide_cn_only = codec_list({codec(0, "PCMU", 8000, 160, 64000), codec(105, "CN", 16000, 480, 0)});
  EXPECT_TRUE(rmc_audio_update_send_codec(h_, out, &wide_cn_only));
  EXPECT_FALSE(log_.contains("VoxVE_SetSendCNPayloadType"));
  // Here the entry with payload type 13 at 8000 Hz does lead to that call, exactly once, even
  // though it is named "comfort" and not "CN".
  auto with_cn = codec_list({codec(100, "speex", 16000, 320, 22000), codec(13, "comfort", 8000, 240, 0),
                             codec(101, "telephone-event", 8000, 240, 0)});
  EXPECT_TRUE(rmc_audio_update_send_codec(h_, nullptr, &with_cn));  // the pin argument is not looked at
  EXPECT_EQ(log_.count("VoxVE_SetSendCNPayloadType ch() =" + std::to_string(eng_.audio_channel)), 1);
  EXPECT_TRUE(log_.contains("VoxVE_SetDTMFPayloadType done ch()=" + std::to_string(eng_.audio_channel) +
                            ", dtmf_pltype_=101"));
  VoxVECodec* codec_if = VoxVECodec::GetInterface(eng_.voice_engine);
  Vox_CodecInst send{};
  // Asks the engine itself and not the log: of the three entries it must send with speex, as the
  // other two carry no voice.
  ASSERT_EQ(codec_if->GetSendCodec(eng_.audio_channel, send), 0);
  EXPECT_EQ(send.pltype, 100);
  EXPECT_EQ(send.plfreq, 16000);
  codec_if->Release();

  // iSAC beside narrowband Speex leaves the choice to the engine.
  auto auto_pair = codec_list({codec(103, "isac", 16000, 480, 32000), codec(98, "speex", 8000, 160, 11000)});
  rmc_audio_update_send_codec(h_, out, &auto_pair);
  EXPECT_TRUE(log_.contains("iSAC=1, iSAC_pltype=103, speex_nb=1, speex_nb_pltype=98"));
  EXPECT_TRUE(log_.contains("VoxVE_SetSendCodecAuto"));

  // A count above the 32 entries of the record reads no further than them.
  auto many = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  // Entry 0 was filled by codec_list, so this completes the 32 the record has room for. The count
  // is then set to 40, eight more than there are.
  for (int i = 1; i < 32; ++i) many.codecs[i] = codec(0, "PCMU", 8000, 160, 64000);
  many.numCodecs = 40;
  EXPECT_TRUE(rmc_audio_update_send_codec(h_, out, &many));
  EXPECT_TRUE(log_.contains("numCodecs=40 above 32, the first 32 are read"));
}

TEST_F(Pins, DtmfForAnotherChannelIsIgnored) {
  rmc_audio_transport_input_pin_info ii;
  tag_pin_dummy* in = rmc_audio_create_transport_input_pin(h_, &ii);
  auto* pin = static_cast<rmc_audio::pin::rtp_input*>(root(in));
  // The channel after the pin's own stands for another service's. The pin compares the two
  // numbers, logs both and reports nothing.
  pin->OnDTMFEvent(static_cast<short>(eng_.audio_channel + 1), 5, false);
  EXPECT_TRUE(log_.contains("ignoring ch=" + std::to_string(eng_.audio_channel) + ", channel=" +
                            std::to_string(eng_.audio_channel + 1) + ", dtmf=5"));
  EXPECT_TRUE(owner_.with(rmc_pin_event_dtmf).empty());
  // With its own channel the same call gives one report that carries event 11. The pin needs no
  // start for this.
  pin->OnDTMFEvent(static_cast<short>(eng_.audio_channel), 11, false);
  ASSERT_EQ(owner_.with(rmc_pin_event_dtmf).size(), 1u);
  EXPECT_EQ(owner_.with(rmc_pin_event_dtmf)[0].value, 11);
  EXPECT_EQ(owner_.with(rmc_pin_event_dtmf)[0].kind, 2);
}

// The registration a register call hands out is what its unregistration
// takes back: an owner's stops hearing the service, a pin's leaves the pin.
TEST_F(Pins, RegistrationsHandedOutAreTakenBack) {
  Owner gone;
  // This second owner is added and removed again before the pin starts. owner_ stays registered as
  // the control: its one started event shows that there was something to hear.
  tag_service_registration* owner_registration = rmc_audio_register_callback(h_, Owner::callback, &gone);
  ASSERT_NE(owner_registration, nullptr);
  EXPECT_TRUE(rmc_audio_unregister_callback(h_, owner_registration));
  rmc_audio_capture_pin_info ci;
  tag_pin_dummy* cap = rmc_audio_create_capture_pin(h_, &ci);
  rmc_audio_pin_start(h_, cap);
  rmc_audio_count_codecs(h_);
  EXPECT_EQ(owner_.with(rmc_pin_event_started).size(), 1u);
  EXPECT_TRUE(gone.with(rmc_pin_event_started).empty());
  EXPECT_TRUE(rmc_audio_pin_stop(h_, cap));

  tag_pin_dummy* out = output_pin();
  // A lambda without captures converts to the plain function pointer the interface takes.
  auto ignore = [](int, void*, void*) {};
  tag_service_registration* pin_registration = rmc_audio_register_pin_callback(h_, out, ignore, nullptr);
  ASSERT_NE(pin_registration, nullptr);
  EXPECT_EQ(root(out)->callbacks.size(), 1u);
  // The event is posted straight to the service's queue, and the await on its completion returns
  // once the service has handled it. The callback list must not be read before that, since the
  // service thread may still be changing it.
  rmc_audio::fsm::event::unregister_pin_callback e;
  e.pin = out;
  e.registration = pin_registration;
  kcl::sf::service* s = kcl::sf::service::from_handle(h_);
  s->get_queue().post(e);
  ASSERT_TRUE(s->await(*e.completion));
  EXPECT_EQ(root(out)->callbacks.size(), 0u);
}

TEST_F(Pins, TransportInputKindsAndRefusedFormats) {
  rmc_audio_transport_input_pin_info bad;
  bad.kind = 5;
  EXPECT_EQ(rmc_audio_create_transport_input_pin(h_, &bad), nullptr);
  EXPECT_TRUE(log_.contains("Invalid RTP input pin type"));
  rmc_audio_local_play_pin_info lp;
  lp.format = 6;
  EXPECT_EQ(rmc_audio_create_local_play_pin(h_, &lp), nullptr);
  EXPECT_TRUE(log_.contains("Invalid local play format"));
  // The format is still 6, but with broadcast set a different check refuses it, as the second
  // message shows.
  lp.broadcast = 1;
  EXPECT_EQ(rmc_audio_create_local_play_pin(h_, &lp), nullptr);
  EXPECT_TRUE(log_.contains("Invalid broadcast pin format"));
}

TEST_F(Pins, PinWriteTakesOnlyLiveTransportInputPins) {
  rmc_audio_transport_input_pin_info rtcp;
  rtcp.kind = 3;
  tag_pin_dummy* rin = rmc_audio_create_transport_input_pin(h_, &rtcp);
  tag_pin_dummy* out = output_pin();
  // An RTCP sender report header: 0x81 is version 2 with a count of one, 200 is the packet type.
  // The length field of 1 means two 32-bit words, which are the 8 bytes given here.
  const uint8_t bytes[8] = {0x81, 200, 0, 1, 0, 0, 0, 0};
  rmc_data data{8, bytes};
  EXPECT_TRUE(rmc_audio_pin_write(rin, &data, 0));
  // No wait is needed before this check; the report has been delivered by the time the write
  // returns.
  EXPECT_EQ(owner_.with(rmc_pin_event_remote_quality).size(), 1u);
  EXPECT_FALSE(rmc_audio_pin_write(out, &data, 0));  // an output pin is never read as RTCP input
  EXPECT_TRUE(log_.contains("rmc_audio_pin_write: invalid pin type=8"));
  // Zeroed memory that never was a pin. The write must notice this and refuse it without treating
  // it as one.
  int garbage[16] = {};
  EXPECT_FALSE(rmc_audio_pin_write(reinterpret_cast<tag_pin_dummy*>(garbage), &data, 0));
  EXPECT_TRUE(rmc_audio_release_pin(h_, rin));
  EXPECT_FALSE(rmc_audio_pin_write(rin, &data, 0));  // released
  // One line for the garbage and one for the released pin. The output pin is a live handle of the
  // wrong kind and gets the other message.
  EXPECT_EQ(log_.count("the pin is corrupted"), 2);
  EXPECT_EQ(owner_.with(rmc_pin_event_remote_quality).size(), 1u);
}

TEST_F(Pins, AReplacedOrForeignPinHandleReleasesNothing) {
  tag_pin_dummy* first = output_pin();
  tag_pin_dummy* second = output_pin();  // takes the slot; the first is gone
  // The first handle went stale when the second pin took its place, so releasing it must fail and
  // must not hit the second.
  EXPECT_FALSE(rmc_audio_release_pin(h_, first));
  EXPECT_TRUE(log_.contains("the pin is corrupted"));
  Owner other_owner;
  tag_service_handle* other = started(threaded_info(), other_owner);
  rmc_audio_capture_pin_info ci;
  tag_pin_dummy* foreign = rmc_audio_create_capture_pin(other, &ci);
  EXPECT_FALSE(rmc_audio_release_pin(h_, foreign));
  // The pin's own service can still release it, so the refusal by h_ left it intact.
  EXPECT_TRUE(rmc_audio_release_pin(other, foreign));
  finish(other);
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  // The second pin still takes a codec list after both refused releases, which shows that neither
  // of them removed it.
  EXPECT_TRUE(rmc_audio_update_send_codec(h_, second, &list));
  EXPECT_FALSE(log_.contains("rtp_output_ is not created"));
  EXPECT_TRUE(rmc_audio_release_pin(h_, second));
}

TEST_F(Pins, AStartThatFailedHalfWayLeavesNoTransportBehind) {
  tag_pin_dummy* out = output_pin();
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  ASSERT_TRUE(rmc_audio_update_send_codec(h_, out, &list));
  vox::knobs::FailOperation("SetRTCPStatus", 0, kVoxErrInjected, 1);
  rmc_audio_pin_start(h_, out);  // transport registered, then the RTCP switch fails
  rmc_audio_count_codecs(h_);
  EXPECT_TRUE(log_.contains("VoxVE_EnableRTCP failed"));
  // Releasing has to undo the half that succeeded, although the start never completed.
  EXPECT_TRUE(rmc_audio_release_pin(h_, out));
  VoxVEBase* base = VoxVEBase::GetInterface(eng_.voice_engine);
  // The engine is asked directly. StartSend would also fail for other reasons, so LastError has to
  // name the missing transport.
  EXPECT_EQ(base->StartSend(eng_.audio_channel), -1);  // nobody left to send through
  EXPECT_EQ(base->LastError(), kVoxErrNoTransport);
  base->Release();
}

TEST_F(Pins, AStartedOutputPinReleasedLeavesTheEngineNoTransport) {
  // Services with the same device pair share an engine, and h_ has held the one for the default
  // pair since SetUp, before this clock existed.
  fakes::MediaClock clock;
  // A pair of its own, so that its engine runs on the manual clock.
  devices_.setDevices({{"null", 0, true}, {"null", 1, true}, {"null\t9", 1, false}});
  rmc_audio_create_info info = threaded_info();
  info.rendering_mask = 3;
  info.rendering_device = devices_.open(2);
  Owner owner;
  tag_service_handle* h = started(info, owner);
  rmc_audio_transport_output_pin_info oi;
  oi.rtcp = 0;
  tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h, &oi);
  struct Counter {
    // Atomic because the callback may run on another thread than the test that reads the count.
    std::atomic<int> packets{0};
    static void fn(int, void* data, void* context) {
      static_cast<Counter*>(context)->packets++;
      auto* w = static_cast<rmc_ed_write_data*>(data);
      // Claims the full length as written, so the pin sees each hand-over succeed.
      w->written = w->length;
    }
  } counter;
  rmc_audio_register_pin_callback(h, out, Counter::fn, &counter);
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  rmc_audio_update_send_codec(h, out, &list);
  rmc_audio_pin_start(h, out);
  // The start is the service thread's: the clock moves once it is done.
  rmc_audio_count_codecs(h);
  // The pin must be seen sending before it is released; otherwise the unchanged count at the end
  // would prove nothing.
  ASSERT_TRUE(clock.runUntil([&] { return counter.packets.load() > 5; }, 2000));
  EXPECT_TRUE(rmc_audio_release_pin(h, out));  // still started
  EXPECT_TRUE(log_.contains("~pin_root() pin has not been stopped, type=[8]"));
  // Taken after the release has returned. Another 500 ms of media time must not add a single
  // packet to it.
  const int seen = counter.packets.load();
  clock.advance(500);
  EXPECT_EQ(counter.packets.load(), seen);
  finish(h);
  // The service was created with this device handle, so the handle goes after the service.
  devices_.destroy(info.rendering_device);
}

}  // namespace
}  // namespace rmcatest
