// Shared pieces of the video media tests: an owner that records every
// callback with the values of its record, create infos and codec lists, and
// a rig that owns the camera fake, the log capture and the component's
// process-wide set-up, and checks that no channel outlives its service.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "fake_video_devices.h"
#include "kcl/sf/service.h"
#include "log_capture.h"
#include "rmc_video/rmc_video.h"
#include "system.h"
#include "vox/video_engine.h"

namespace rmcvtest {

// Turns a service's raw callbacks into plain values that a test can compare. Owner copies each
// callback record into a Report under a mutex, and tests read the reports back by event code.
// VideoTest supplies the life cycle around that: started brings up a service with its owner
// registered, settle waits for posted work, and finish stops and destroys it. An Owner is handed
// over as a raw pointer, so it has to live until finish returns.
struct Report {
  int code = 0;
  std::vector<int> values;  // the record's ints (pin handles left out)
  tag_pin_dummy* pin = nullptr;
};

class Owner {
 public:
  static void callback(int code, void* data, void* context) { static_cast<Owner*>(context)->record(code, data); }

  void record(int code, void* data) {
    Report r;
    r.code = code;
    // A callback without data is still recorded by its code, with no values and no pin.
    if (data) {
      switch (code) {
        case rmc_video_event_channel_error:
        case rmc_video_event_alarm_0:
        case rmc_video_event_alarm_1:
        case rmc_video_event_local_frame_rate:
          r.values = {*static_cast<int*>(data)};
          break;
        case rmc_video_event_pin_error: {
          auto* e = static_cast<rmc_ed_error*>(data);
          r.values = {e->kind, e->error};
          r.pin = e->pin;
          break;
        }
        case rmc_video_event_pin_started: {
          auto* e = static_cast<rmc_ed_pin*>(data);
          r.values = {e->kind};
          r.pin = e->pin;
          break;
        }
        case rmc_video_event_local_frame_size: {
          auto* e = static_cast<rmc_video_ed_size*>(data);
          r.values = {e->width, e->height};
          break;
        }
        case rmc_video_event_incoming_rate: {
          auto* e = static_cast<rmc_video_ed_rate*>(data);
          r.values = {e->frame_rate, e->bit_rate};
          break;
        }
        case rmc_video_event_incoming_codec: {
          auto* e = static_cast<rmc_video_ed_codec*>(data);
          r.values = {e->value, e->width, e->height};
          break;
        }
        case rmc_video_event_incoming_csrc: {
          auto* e = static_cast<rmc_video_ed_csrc*>(data);
          // Both fields become ints to fit the common list: source 77 with added set to true is
          // stored as {77, 1}.
          r.values = {static_cast<int>(e->csrc), e->added};
          break;
        }
        // Codes without a case here, such as the key frame request, keep an empty value list and
        // can still be counted.
        default:
          break;
      }
    }
    // The record has been read by now, so the lock covers only the push, and no pointer into the
    // callback's data is kept.
    std::lock_guard lock(mutex_);
    reports_.push_back(r);
  }

  // Returns copies, so a test can index the result while the service thread goes on recording.
  // Each call is a new snapshot in order of arrival.
  std::vector<Report> with(int code) const {
    std::lock_guard lock(mutex_);
    std::vector<Report> out;
    for (const auto& r : reports_) {
      if (r.code == code) out.push_back(r);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    reports_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Report> reports_;
};

inline rmc_video_codec_info video_codec(int pltype, const char* name, int width, int height, int rate) {
  rmc_video_codec_info c;
  c.pltype = static_cast<uint8_t>(pltype);
  // Copies at most one byte less than the field holds, so the last byte keeps the value the record
  // started with.
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.width = static_cast<uint16_t>(width);
  c.height = static_cast<uint16_t>(height);
  c.frameRate = static_cast<uint8_t>(rate);
  c.bitRate = 300;
  c.maxBitRate = 1000;
  return c;
}

inline rmc_video_codec_list video_list(std::initializer_list<rmc_video_codec_info> codecs) {
  rmc_video_codec_list list;
  // numCodecs serves as the write position and ends as the count: three codecs land at 0, 1 and 2
  // and leave 3. Nothing checks the array's end, so callers must stay within it.
  for (const auto& c : codecs) list.codecs[list.numCodecs++] = c;
  return list;
}

// The system behind a service handle.
inline rmc_video::system* system_of(tag_service_handle* h) {
  kcl::sf::service* s = kcl::sf::service::from_handle(h);
  // Null for an unresolved handle or for a system of another type. The pointer is borrowed from
  // the service and must not be used after finish.
  return s ? dynamic_cast<rmc_video::system*>(s->system_object()) : nullptr;
}

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A starting count instead of an assumed zero, so TearDown judges only the channels this test
    // left behind.
    channels_ = vox::video_knobs::LiveChannels();
    rmc_video_init();
    cameras_.setCameras({{"synthetic:0", "Synthetic camera"}});
  }
  void TearDown() override {
    // Keeps an injected failure that the test did not use up from reaching the next test.
    vox::video_knobs::ClearFailures();
    EXPECT_EQ(vox::video_knobs::LiveChannels(), channels_) << "a channel outlived its service";
    EXPECT_EQ(cameras_.live(), 0) << "a device service was not given back";
  }

  // A started service (own thread) with an owner callback.
  tag_service_handle* started(Owner& owner, rmc_video_create_info info = {}) {
    tag_service_handle* h = rmc_video_create(&info);
    EXPECT_NE(h, nullptr);
    // Registered before the start so that the owner also hears events from the start itself.
    rmc_video_register_callback(h, Owner::callback, &owner);
    rmc_video_start(h);
    EXPECT_GT(rmc_video_count_codecs(h), 0);  // served in idle
    return h;
  }
  // Everything posted before it has been handled.
  static void settle(tag_service_handle* h) { rmc_video_count_codecs(h); }
  static void finish(tag_service_handle* h) {
    rmc_video_stop(h);
    rmc_video_destroy(h);
  }

  // The CPU-load monitor is off unless a test sets this to 0 in a nested scope before it starts a
  // service.
  kcltest::ScopedPrefs prefs_{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{1})}};
  kcltest::LogCapture log_;
  fakes::FakeVideoDevices cameras_;
  int channels_ = 0;
};

}  // namespace rmcvtest
