// The C interface and the service: creation checks, answers before start,
// queue order, the life of a service and what it gives back, engine errors
// by channel, the device statistic and bad handles.
#include <gtest/gtest.h>

#include "audio_rig.h"
#include "media_clock.h"
#include "kcl/callstat.h"
#include "kcl/sf/service.h"

namespace rmcatest {
namespace {

// The tests create their own services and rely on the base to check that no engine, channel or
// active session is left. rmc_audio_count_codecs serves them in two ways: it waits for the
// requests queued before it, and its answer shows the state, being 0 before start and after stop
// and above 0 once started.
class Service : public AudioTest {};

TEST_F(Service, CreationChecksVersionAndEngine) {
  struct Case {
    int major, minor;
    const char* engine;
    bool made;
  };
  // Majors 0 and 1 pass and 2 does not; the minor is not held against the caller, as 1.9 is
  // accepted by a service that reports 1.0. The engine name may be null or exactly "Vox", and case
  // counts.
  for (const Case& c : {Case{0, 7, nullptr, true}, Case{1, 9, "Vox", true}, Case{2, 0, nullptr, false},
                        Case{1, 0, "vox", false}, Case{1, 0, "Other", false}}) {
    rmc_audio_create_info info = threaded_info();
    info.version_major = c.major;
    info.version_minor = c.minor;
    info.engine_name = c.engine;
    // The log runs on through the cases, so each one compares the count before and after its own
    // call.
    const int failed = log_.count("service create failed");
    tag_service_handle* h = rmc_audio_create(&info);
    EXPECT_EQ(h != nullptr, c.made) << c.major << " " << (c.engine ? c.engine : "null");
    EXPECT_EQ(log_.count("service create failed") - failed, c.made ? 0 : 1);
    if (h) rmc_audio_destroy(h);
  }
  EXPECT_TRUE(log_.contains("the required service version is not supported"));
  EXPECT_TRUE(log_.contains("currently only Vox is supported"));
  rmc_audio_version v;
  EXPECT_TRUE(rmc_audio_get_version(&v));
  EXPECT_EQ(v.version_major, 1);
  EXPECT_EQ(v.version_minor, 0);
}

TEST_F(Service, BeforeStartWaitedRequestsAnswerAtOnceWithoutEffect) {
  rmc_audio_create_info info = threaded_info();
  tag_service_handle* h = rmc_audio_create(&info);
  EXPECT_EQ(rmc_audio_count_codecs(h), 0);
  rmc_audio_capture_pin_info ci;
  EXPECT_EQ(rmc_audio_create_capture_pin(h, &ci), nullptr);
  EXPECT_EQ(rmc_audio_register_pin_callback(h, nullptr, Owner::callback, nullptr), nullptr);
  EXPECT_FALSE(rmc_audio_release_pin(h, nullptr));
  // Any value other than 0 will do: it shows that the call sets the volume to 0 even though it
  // returns false.
  int volume = 77;
  EXPECT_FALSE(rmc_audio_pin_get_volume(h, nullptr, &volume));
  EXPECT_EQ(volume, 0);
  // Limited requests are answered too instead of blocking their caller.
  rmc_audio_vad_info vad;
  // This returns true and the codec update below false, both without a started service. What
  // matters is that they return at all.
  EXPECT_TRUE(rmc_audio_set_vad_info(h, &vad));
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  EXPECT_FALSE(rmc_audio_update_send_codec(h, nullptr, &list));
  // Nothing is returned here, so the count that follows is what makes sure the request was handled
  // before the log is searched.
  rmc_audio_pin_set_volume(h, nullptr, 5);
  EXPECT_EQ(rmc_audio_count_codecs(h), 0);
  EXPECT_TRUE(log_.contains("unexpected event: 36"));
  // Creating a service builds no engine yet; the number is still the one taken in SetUp.
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_);
  // Stopping a service that was never started is allowed and takes it to its final state.
  rmc_audio_stop(h);
  EXPECT_EQ(rmc_audio_count_codecs(h), 0);  // final answers 0 too
  rmc_audio_destroy(h);
}

TEST_F(Service, RegistrationOvertakesALongQueueOnTheMainRunLoop) {
  // Without a thread of its own the machine runs on the main run loop.
  rmc_audio_create_info info = threaded_info(0);
  tag_service_handle* h = rmc_audio_create(&info);
  // With no thread to serve them, these 50 requests stay queued until the test itself waits for an
  // answer.
  for (int i = 0; i < 50; ++i) rmc_audio_pin_set_volume(h, nullptr, i);
  Owner owner;
  // Waiting for the registration lets the queue run. The registration must be handled ahead of the
  // 50 requests posted earlier.
  ASSERT_NE(rmc_audio_register_callback(h, Owner::callback, &owner), nullptr);
  const std::string text = log_.text();
  const size_t registered = text.find("on_event: register_callback");
  // find returns the first match, so a registration before it came before all 50.
  const size_t first_volume = text.find("unexpected event: 36");
  ASSERT_NE(registered, std::string::npos);
  ASSERT_NE(first_volume, std::string::npos);
  EXPECT_LT(registered, first_volume);
  rmc_audio_start(h);
  EXPECT_GT(rmc_audio_count_codecs(h), 0);
  // All 50 were handled before the start took effect, since a started service would not call them
  // unexpected. Only the registration jumped the queue.
  EXPECT_EQ(log_.count("unexpected event: 36"), 50);
  finish(h);
}

TEST_F(Service, StopAndDestroyGiveBackChannelEngineAndSession) {
  Owner a_owner, b_owner;
  tag_service_handle* a = started(threaded_info(), a_owner);
  // This one runs on the main run loop while the first has its own thread; they share an engine
  // all the same.
  tag_service_handle* b = started(threaded_info(0), b_owner);
  rmc::audio::eng_info ea, eb;
  rmc_audio_get_audio_eng(a, &ea);
  rmc_audio_get_audio_eng(b, &eb);
  EXPECT_EQ(ea.voice_engine, eb.voice_engine);  // one pair, one engine
  EXPECT_NE(ea.audio_channel, eb.audio_channel);
  // Two services add one engine but two channels, as the engine is shared and a channel is not.
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_ + 1);
  EXPECT_EQ(vox::knobs::LiveChannels(), channels_ + 2);
  EXPECT_TRUE(audiosvc::AudioSession::shared().isActive());
  finish(a);
  // The session has to stay active while the second service still uses it, and ends with the last
  // one.
  EXPECT_TRUE(audiosvc::AudioSession::shared().isActive());
  finish(b);
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_);
  EXPECT_FALSE(audiosvc::AudioSession::shared().isActive());
}

TEST_F(Service, DestroyedWithoutStopStillGivesBackEverything) {
  Owner owner;
  tag_service_handle* h = started(threaded_info(), owner);
  rmc_audio_transport_output_pin_info oi;
  tag_pin_dummy* out = rmc_audio_create_transport_output_pin(h, &oi);
  auto list = codec_list({codec(0, "PCMU", 8000, 160, 64000)});
  rmc_audio_update_send_codec(h, out, &list);
  rmc_audio_pin_start(h, out);
  // Waits until the pin has been started, so that the destroy meets a service in full use and not
  // one with the start still queued.
  EXPECT_EQ(rmc_audio_count_codecs(h) > 0, true);
  rmc_audio_destroy(h);  // no stop: the teardown checks channel, engine and session
}

TEST_F(Service, AFailedInitHoldsNothingAndALaterStartRetries) {
  Owner owner;
  rmc_audio_create_info info = threaded_info();
  tag_service_handle* h = rmc_audio_create(&info);
  rmc_audio_register_callback(h, Owner::callback, &owner);
  // The failure hits after the engine was obtained, so the start has to give back the engine and
  // the session itself.
  vox::knobs::FailOperation("CreateChannel", 0, kVoxErrInjected, 1);
  rmc_audio_start(h);
  EXPECT_EQ(rmc_audio_count_codecs(h), 0);  // still in start
  EXPECT_TRUE(log_.contains("VoxVE_CreateChannel failed error="));
  EXPECT_TRUE(owner.with(rmc_event_engine_error).empty());  // start tells nobody
  EXPECT_EQ(vox::knobs::LiveEngines(), engines_);
  EXPECT_FALSE(audiosvc::AudioSession::shared().isActive());
  // The same handle is enough for the retry, with no new service or registration.
  rmc_audio_start(h);
  EXPECT_GT(rmc_audio_count_codecs(h), 0);
  finish(h);
}

TEST_F(Service, EngineErrorsReachOnlyTheServiceOfTheirChannel) {
  fakes::MediaClock clock;
  Owner a_owner, b_owner;
  // Both services have the default devices and so share one engine. The channel is all that tells
  // whose error it is.
  tag_service_handle* a = started(threaded_info(), a_owner);
  tag_service_handle* b = started(threaded_info(), b_owner);
  rmc_audio_transport_input_pin_info in;
  in.kind = 2;
  in.timeout = 1;
  ASSERT_NE(rmc_audio_create_transport_input_pin(a, &in), nullptr);
  // No RTP for longer than the time-out: the engine reports on a's channel.
  ASSERT_TRUE(clock.runUntil(
      [&] {
        // Waiting on the service in each step makes sure that an error already queued for it has
        // reached its owner before the list is checked.
        rmc_audio_count_codecs(a);
        return !a_owner.with(rmc_event_engine_error).empty();
      },
      4000));
  EXPECT_EQ(a_owner.with(rmc_event_engine_error)[0].value, kVoxErrPacketTimeout);
  // Without this wait an empty list could merely mean that the report had not been delivered yet.
  rmc_audio_count_codecs(b);
  EXPECT_TRUE(b_owner.with(rmc_event_engine_error).empty());
  finish(a);
  finish(b);
}

TEST_F(Service, DeviceStatisticOnlyWithDeviceHandles) {
  devices_.setDevices({{"null", 0, true}, {"null", 1, true}});
  tag_service_handle* store = callstat_create();
  Owner owner;
  // Names no device, so nothing may be stored under statistic 553 even though a store is given.
  rmc_audio_create_info plain = threaded_info();
  plain.callstat_handle = store;
  tag_service_handle* h = started(plain, owner);
  finish(h);
  kcl::string text;
  callstat_getstat(store, 553, text);
  EXPECT_TRUE(text.empty());
  // The copy keeps the store, so the capture device is the one thing that differs from the first
  // run.
  rmc_audio_create_info with = plain;
  with.capture_mask = 3;
  with.capture_device = devices_.open(0);
  h = started(with, owner);
  finish(h);
  callstat_getstat(store, 553, text);
  EXPECT_NE(text.find("wavein id_=0type_=0name_=nulldispname_=Fake nullsysid_=7flag=1"), std::string::npos) << text;
  // No rendering device was handed over, so the text must not mention one.
  EXPECT_EQ(text.find("waveout"), std::string::npos);
  devices_.destroy(with.capture_device);
  callstat_destroy(store);
}

TEST_F(Service, BadServiceHandlesAreRefusedWithTheCorruptedLine) {
  Owner owner;
  tag_service_handle* h = started(threaded_info(), owner);
  finish(h);  // released now
  int garbage[8] = {};
  tag_service_handle* foreign = callstat_create();
  // Three ways to be wrong: a service already released, memory that never was a handle, and a live
  // handle that belongs to another component.
  for (tag_service_handle* bad : {h, reinterpret_cast<tag_service_handle*>(garbage), foreign}) {
    const int before = log_.count("the service is corrupted");
    EXPECT_EQ(rmc_audio_count_codecs(bad), 0);
    EXPECT_FALSE(rmc_audio_pin_stop(bad, nullptr));
    EXPECT_EQ(rmc_audio_create_capture_pin(bad, nullptr), nullptr);
    rmc_audio_pin_set_volume(bad, nullptr, 1);
    // Four calls were made, and each has to log its refusal. A call may log more than one line,
    // hence the lower bound.
    EXPECT_GE(log_.count("the service is corrupted") - before, 4);
  }
  callstat_destroy(foreign);
}

}  // namespace
}  // namespace rmcatest

namespace rmcatest {
namespace {

// A process may end while a service still holds an engine: nothing is torn
// down after the audio session and the engine it would need are gone.
TEST(ServiceExit, AProcessEndingWithALiveServiceExitsCleanly) {
  // In this style the test binary is run again for the child, which avoids forking a process that
  // already has threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // std::exit runs the static destructors while the service is still alive, and the child must get
  // through them with code 0. There is no fixture, so the child sets up the component itself.
  EXPECT_EXIT(
      {
        rmc_audio_init();
        rmc_audio_create_info info = threaded_info();
        tag_service_handle* h = rmc_audio_create(&info);
        rmc_audio_start(h);
        rmc_audio_count_codecs(h);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rmcatest
