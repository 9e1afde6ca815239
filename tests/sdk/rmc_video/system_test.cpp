// The video system: limits, statistics, the single pins, the graph,
// snapshots, notifications and the CPU-load monitor.
#include <gtest/gtest.h>

#include <thread>

#include "cpu_monitor.h"
#include "eng_list.h"
#include "events.h"
#include "kcl/callstat.h"
#include "kcl/kcl_callstat.h"
#include "media_clock.h"
#include "video_rig.h"

namespace rmcvtest {
namespace {

namespace ev = rmc_video::fsm::event;

// Checks the system behind a service handle by calling it, its engine manager or its event queue
// directly, where the engine would otherwise do so. Such calls only lead to posted work, so a
// settle comes between them and the owner's reports. Other tests inject engine failures, replace
// the CPU usage reader with scripted readings or advance a fake clock, which makes rare or slow
// conditions repeatable. The engine managers sit in a shared list that outlasts a single service,
// which is why user counts are checked there.
class VideoSystem : public VideoTest {
 protected:
  std::shared_ptr<rmc_video::vox_video_engine_manager> manager() {
    // at(0) throws on an empty list, so this is for use while a service is started.
    return rmc_video::current_eng_list()->managers().at(0);
  }
};

TEST_F(VideoSystem, DeviceLimitsTakeOnlyValuesBelowTheirCeiling) {
  struct Row {
    int memory, speed, cores;
    // Ceilings are exclusive. The first row sits one below each and is taken as it is; the second
    // sits exactly on 2000, 3000 and 16 and falls back to 512, 1000 and 0.
    int want_memory, want_speed, want_cores;
  } rows[] = {{1999, 2999, 15, 1999, 2999, 15}, {2000, 3000, 16, 512, 1000, 0}};
  for (const auto& row : rows) {
    // In place before the service is started. Each row finishes its service and drops its settings
    // before the next row begins.
    kcltest::ScopedPrefs prefs{{"RmcVideoMemoryLimit", fnd::Value(int64_t{row.memory})},
                               {"RmcVideoCpuSpeedLimit", fnd::Value(int64_t{row.speed})},
                               {"RmcVideoCpuCoreLimit", fnd::Value(int64_t{row.cores})}};
    Owner owner;
    tag_service_handle* h = started(owner);
    EXPECT_EQ(system_of(h)->memory_limit(), row.want_memory);
    EXPECT_EQ(system_of(h)->cpu_speed_limit(), row.want_speed);
    EXPECT_EQ(system_of(h)->cpu_core_limit(), row.want_cores);
    finish(h);
  }
}

TEST_F(VideoSystem, StatisticsNameTheCameraAndTheSentSize) {
  tag_service_handle* stats = callstat_create();
  rmc_video_create_info info;
  info.callstat_handle = stats;
  info.capture_device_kind = 3;
  // The test opens this device itself and has to give it back, after the service that uses it is
  // finished. TearDown expects no live device.
  info.capture_device = cameras_.open(0);
  Owner owner;
  tag_service_handle* h = started(owner, info);
  kcl::string text;
  callstat_getstat(stats, 103, text);
  // rfind with position 0 matches only at the beginning, so this is a prefix test and the rest of
  // the text may vary.
  EXPECT_EQ(text.rfind("name=synthetic:0", 0), 0u) << text;
  rmc_video_transport_output_pin_info out_info;
  tag_pin_dummy* out = rmc_video_create_transport_output_pin(h, &out_info);
  auto list = video_list({video_codec(126, "H264", 352, 288, 15)});
  rmc_video_update_send_codec(h, out, &list);
  // Released before the statistics are read: the sent size has to remain available after its
  // output pin is gone.
  rmc_video_release_pin(h, out);
  callstat_getstat(stats, 105, text);
  EXPECT_EQ(text.rfind("width=352height=288", 0), 0u) << text;
  finish(h);
  cameras_.destroy(info.capture_device);
  callstat_destroy(stats);
}

TEST_F(VideoSystem, SinglePinsAndFileRenderers) {
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video_file_render_info file;
  tag_pin_dummy* first = rmc_video_create_file_rendering_pin(h, &file);
  ASSERT_NE(first, nullptr);
  // A file rendering pin that is still held blocks a second one. Output pins behave differently
  // below: the newer one replaces the older.
  EXPECT_EQ(rmc_video_create_file_rendering_pin(h, &file), nullptr);
  EXPECT_TRUE(log_.contains("File render already exist."));

  // A second output pin takes the place; the first handle stays good until released.
  rmc_video_transport_output_pin_info out_info;
  tag_pin_dummy* out1 = rmc_video_create_transport_output_pin(h, &out_info);
  tag_pin_dummy* out2 = rmc_video_create_transport_output_pin(h, &out_info);
  EXPECT_NE(out1, out2);
  EXPECT_EQ(system_of(h)->rtp_output_()->handle(), out2);
  // The replaced pin can still be released, once, and that must not disturb the current output
  // pin.
  EXPECT_TRUE(rmc_video_release_pin(h, out1));
  EXPECT_EQ(system_of(h)->rtp_output_()->handle(), out2);
  EXPECT_FALSE(rmc_video_release_pin(h, out1));  // no longer held: refused
  EXPECT_TRUE(log_.contains("the pin is corrupted"));
  rmc_video_transport_input_pin_info odd;
  odd.type = 1;
  EXPECT_EQ(rmc_video_create_transport_input_pin(h, &odd), nullptr);
  // Released while started: the pin is stopped first.
  rmc_video_pin_start(h, out2);
  settle(h);
  EXPECT_TRUE(rmc_video_release_pin(h, out2));
  // Releasing the current pin empties the system's slot, while releasing the replaced one above
  // left it filled.
  EXPECT_EQ(system_of(h)->rtp_output_(), nullptr);
  rmc_video_release_pin(h, first);
  finish(h);
}

TEST_F(VideoSystem, GraphStartRefusedAndSnapshots) {
  Owner owner;
  tag_service_handle* h = started(owner);
  // Stopped first so that start_graph has to run the engine again and meets the failure injected
  // for Run. The injected code 12105 then reaches the owner unchanged.
  system_of(h)->engine()->Stop();
  vox::video_knobs::FailOperation("Run", 1, 12105);
  rmc_video_start_graph(h);
  settle(h);
  ASSERT_EQ(owner.with(rmc_video_event_channel_error).size(), 1u);
  EXPECT_EQ(owner.with(rmc_video_event_channel_error)[0].values, std::vector<int>{12105});

  rmc_video_transport_input_pin_info info;
  tag_pin_dummy* rtp = rmc_video_create_transport_input_pin(h, &info);
  // Neither snapshot request returns an error; refusals show only in the log after a settle. The
  // input pin fails on its type, while the capture pin gets as far as an unsupported camera call.
  // No snapshot event follows from either.
  rmc_video_get_snapshot(h, rtp, 9);
  settle(h);
  EXPECT_TRUE(log_.contains("invalid pin type"));
  rmc_video_capture_pin_info cap;
  tag_pin_dummy* camera = rmc_video_create_capture_pin(h, &cap);
  rmc_video_get_snapshot(h, camera, 9);
  settle(h);
  EXPECT_TRUE(log_.contains("GetSnapshotCamera unsupported"));
  EXPECT_TRUE(owner.with(rmc_video_event_snapshot).empty());
  rmc_video_release_pin(h, rtp);
  rmc_video_release_pin(h, camera);
  finish(h);
}

TEST_F(VideoSystem, RatesAreReportedOnChangeWhileTheirPinRuns) {
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video::system* s = system_of(h);
  rmc_video_transport_input_pin_info info;
  tag_pin_dummy* rtp = rmc_video_create_transport_input_pin(h, &info);
  rmc_video_pin_start(h, rtp);
  // Both rounds carry the same pair, 15 and 115, so only the first is reported.
  for (int fps : {15, 15}) s->IncomingRate(0, fps, 100 + fps);
  settle(h);
  EXPECT_EQ(owner.with(rmc_video_event_incoming_rate).size(), 1u);
  // 20 differs from the last 15, and 15 then differs from 20, so both are reported and the total
  // becomes 3. The comparison is with the latest value, not with all values seen.
  for (int fps : {20, 15}) s->IncomingRate(0, fps, 100);
  settle(h);
  EXPECT_EQ(owner.with(rmc_video_event_incoming_rate).size(), 3u);

  // Local rate: stored without a running capture pin, reported once one runs and it changes.
  manager()->LocalFrameRate(15);
  settle(h);
  EXPECT_TRUE(owner.with(rmc_video_event_local_frame_rate).empty());
  rmc_video_capture_pin_info cap;
  tag_pin_dummy* camera = rmc_video_create_capture_pin(h, &cap);
  rmc_video_pin_start(h, camera);
  // The 15 sent before the pin ran was remembered, so repeating it is no change and stays silent.
  // The 12 that follows is the first change while a capture pin runs.
  manager()->LocalFrameRate(15);
  settle(h);
  EXPECT_TRUE(owner.with(rmc_video_event_local_frame_rate).empty());
  manager()->LocalFrameRate(12);
  settle(h);
  ASSERT_EQ(owner.with(rmc_video_event_local_frame_rate).size(), 1u);
  EXPECT_EQ(owner.with(rmc_video_event_local_frame_rate)[0].values, std::vector<int>{12});

  manager()->NoPictureAlarm(1);
  manager()->NoPictureAlarm(0);
  // A type outside the handled ones is only logged. The count of exactly two channel errors below
  // shows that it adds none.
  s->on_event(static_cast<rmc_video::cb_type>(5), nullptr);
  s->IncomingCodecChanged(0, 126, 640, 480);
  s->IncomingCSRCChanged(0, 77, true);
  s->RequestNewKeyFrame(0);
  s->SendRate(0, 1, 2);
  settle(h);
  const auto errors = owner.with(rmc_video_event_channel_error);
  // Stops the test here if a report is missing, since both entries are indexed next. Raised comes
  // before cleared, in the order of the two alarm calls.
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].values, std::vector<int>{RMC_VIDEO_NO_PICTURE_RAISED});
  EXPECT_EQ(errors[1].values, std::vector<int>{RMC_VIDEO_NO_PICTURE_CLEARED});
  EXPECT_TRUE(log_.contains("unexpeced type=5"));
  EXPECT_EQ(owner.with(rmc_video_event_incoming_codec).at(0).values, (std::vector<int>{126, 640, 480}));
  EXPECT_EQ(owner.with(rmc_video_event_incoming_csrc).at(0).values, (std::vector<int>{77, 1}));
  EXPECT_EQ(owner.with(rmc_video_event_key_frame_request).size(), 1u);
  rmc_video_pin_stop(h, rtp);
  rmc_video_pin_stop(h, camera);
  rmc_video_release_pin(h, rtp);
  rmc_video_release_pin(h, camera);
  // A frame size after the local renderer is gone gives nothing.
  ev::pin_cb_frame_size size;
  size.pin_type = 10;
  s->queue().post(size);
  settle(h);
  EXPECT_TRUE(owner.with(rmc_video_event_local_frame_size).empty());
  finish(h);
}

// ---- CPU-load monitor ----

std::vector<int> g_usage;
// Global because the usage reader is a plain function pointer and has no place to carry a context.
size_t g_usage_at = 0;
// Each call uses up one reading. Past the end it returns 0, so extra samples look idle and cannot
// cause an overload.
int scripted_usage(kcl::sys::cpu_monitor) { return g_usage_at < g_usage.size() ? g_usage[g_usage_at++] : 0; }

// Installs a script for its own lifetime and takes the reader out again at the end. The readings
// are shared globals, so only one script can be active at a time.
struct UsageScript {
  explicit UsageScript(std::vector<int> readings) {
    g_usage = std::move(readings);
    g_usage_at = 0;
    rmc_video::set_cpu_usage_reader(&scripted_usage);
  }
  ~UsageScript() { rmc_video::set_cpu_usage_reader(nullptr); }
};

std::vector<int> repeat(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> out;
  // Each pair is a value and its repeat count: {100, 1} and {90, 30} give 31 readings.
  for (auto [value, n] : runs) out.insert(out.end(), static_cast<size_t>(n), value);
  return out;
}

TEST_F(VideoSystem, CpuWindowsOpenAtTheThresholdAndJudgeTheirAverage) {
  kcl::smx::event_queue queue;
  struct Row {
    std::vector<int> readings;
    std::vector<bool> results;  // the results of the last samples
    const char* line;
  } rows[] = {
      {repeat({{95, 40}}), std::vector<bool>(40, true), nullptr},
      {repeat({{96, 31}}), {false}, "cpu usage=[96]"},
      {repeat({{100, 1}, {90, 30}}), {true}, "cpu usage=[90]"},
  };
  for (const auto& row : rows) {
    UsageScript script(row.readings);
    rmc_video::cpu_monitor monitor(queue);
    std::vector<bool> results;
    for (size_t i = 0; i < row.readings.size(); ++i) results.push_back(monitor.sample());
    // Only the last results are compared, as many as the row lists. For the 31-sample rows that is
    // the one verdict that closes the window.
    std::vector<bool> tail(results.end() - static_cast<long>(row.results.size()), results.end());
    EXPECT_EQ(tail, row.results);
    if (row.line) {
      EXPECT_TRUE(log_.contains(row.line));
    }
  }
  EXPECT_FALSE(log_.contains("cpu usage=[95]"));
}

TEST_F(VideoSystem, CpuOverloadLowersTheLocalPictureOrEndsTheMonitor) {
  kcltest::ScopedPrefs prefs{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{0})}};
  // One overload takes 31 readings, so 93 cover three. The part without pins rewinds the script
  // and starts again from the first.
  UsageScript script(repeat({{100, 31 * 3}}));
  Owner owner;
  tag_service_handle* h = started(owner);
  rmc_video::system* s = system_of(h);
  ASSERT_TRUE(s->has_cpu_monitor());
  rmc_video_local_rendering_info info;
  info.type = 1;
  info.format = kVoxRenderI420;
  tag_pin_dummy* local = rmc_video_create_local_rendering_pin(h, &info);
  rmc_video_pin_start(h, local);
  // Posts the 31 timer events by hand instead of waiting for the timer. The lambda captures s by
  // reference, so after s is reassigned below it drives the second service.
  auto overload = [&] {
    for (int i = 0; i < 31; ++i) s->queue().post(ev::cpu_monitor_timer());
    settle(h);
  };
  overload();  // 640x480 -> 320x240: the monitor keeps watching
  // Read from the test thread; the settle at the end of overload ensures that the posted samples
  // have been handled.
  EXPECT_EQ(s->local_rendering_()->codec().width, 320);
  EXPECT_TRUE(s->has_cpu_monitor());
  overload();  // no smaller size: 15 fps, and the monitor ends
  EXPECT_EQ(s->local_rendering_()->codec().frameRate, 15);
  EXPECT_FALSE(s->has_cpu_monitor());
  rmc_video_pin_stop(h, local);
  rmc_video_release_pin(h, local);
  finish(h);

  // Without pins the first overload ends it.
  g_usage_at = 0;
  // The first service's monitor has ended for good, but a new service gets one of its own.
  h = started(owner);
  s = system_of(h);
  overload();
  EXPECT_FALSE(s->has_cpu_monitor());
  finish(h);
}

TEST_F(VideoSystem, CpuMonitorEndsAfterTwoMinutesOrIsNeverMade) {
  Owner owner;
  tag_service_handle* h = started(owner);
  EXPECT_FALSE(system_of(h)->has_cpu_monitor());  // switched off by the setting
  finish(h);

  kcltest::ScopedPrefs prefs{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{0})}};
  // Created before the service so that the monitor's time runs on the fake clock from the
  // beginning.
  fakes::MediaClock clock;
  h = started(owner);
  ASSERT_TRUE(system_of(h)->has_cpu_monitor());
  clock.advance(119000);
  settle(h);
  EXPECT_TRUE(system_of(h)->has_cpu_monitor());
  // 119000 + 1100 = 120100 ms, just past two minutes; the check before this one was still a second
  // short.
  clock.advance(1100);
  settle(h);
  EXPECT_FALSE(system_of(h)->has_cpu_monitor());
  finish(h);
}

}  // namespace
}  // namespace rmcvtest

namespace rmcvtest {
namespace {

TEST_F(VideoSystem, AFailedInitGivesTheEngineBack) {
  Owner owner;
  rmc_video_create_info info;
  // Built by hand because started expects a codec count above 0, and here the first start is meant
  // to fail.
  tag_service_handle* h = rmc_video_create(&info);
  rmc_video_register_callback(h, Owner::callback, &owner);
  vox::video_knobs::FailOperation("CreateChannel");
  rmc_video_start(h);
  EXPECT_EQ(rmc_video_count_codecs(h), 0);  // still in its start state
  EXPECT_TRUE(log_.contains("CreateChannel failed error="));
  // Holds on to the managers, so the same object is watched through the failed start, the good
  // start and the finish: its users go 0, 1, 0.
  const auto managers = rmc_video::current_eng_list()->managers();
  ASSERT_EQ(managers.size(), 1u);
  EXPECT_EQ(managers[0]->users(), 0);
  // The injected failure was used up by the first start, so this one succeeds on the same handle
  // and the same manager.
  rmc_video_start(h);  // a later start sets it up
  EXPECT_GT(rmc_video_count_codecs(h), 0);
  EXPECT_EQ(managers[0]->users(), 1);
  finish(h);
  EXPECT_EQ(managers[0]->users(), 0);
}

}  // namespace
}  // namespace rmcvtest
