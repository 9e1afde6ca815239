// Shared pieces of the audio media tests: an owner that records every
// callback with a copy of its record, create infos, and a rig that owns the
// device fake, the log capture and the component's process-wide set-up.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "audiosvc/audio_session.h"
#include "fake_audio_devices.h"
#include "log_capture.h"
#include "rmc_audio/engine_info.h"
#include "rmc_audio/rmc_audio.h"
#include "vox/voice_engine.h"

namespace rmcatest {

// Every owner or pin callback, with the record's interesting values.
struct Report {
  int code = 0;
  // Tells a callback without a record from one whose values happen to be zero.
  bool hasData = false;
  // Stays -1 for events that carry no kind, such as an engine error.
  int kind = -1;
  tag_pin_dummy* pin = nullptr;
  // Remote quality is kept here too. For a started event it stays 0.
  int value = 0;  // error number, pin error, DTMF event, or local quality
};

// Registered with callback as the function and itself as the context, so it must outlive the
// registration. Reports may arrive on a service thread while the test reads them, which is why the
// list is reached under the mutex.
class Owner {
 public:
  static void callback(int code, void* data, void* context) { static_cast<Owner*>(context)->record(code, data); }

  void record(int code, void* data) {
    // The values are copied out while the callback runs, and the data pointer is not kept. The pin
    // is stored for comparison only.
    Report r;
    r.code = code;
    r.hasData = data != nullptr;
    if (data) {
      switch (code) {
        case rmc_event_engine_error:
          r.value = *static_cast<int*>(data);
          break;
        case rmc_pin_event_error: {
          auto* e = static_cast<rmc_ed_error*>(data);
          r.kind = e->kind;
          r.pin = e->pin;
          r.value = e->error;
          break;
        }
        case rmc_pin_event_started: {
          auto* e = static_cast<rmc_ed_pin*>(data);
          r.kind = e->kind;
          r.pin = e->pin;
          break;
        }
        case rmc_pin_event_dtmf: {
          auto* e = static_cast<rmc_ed_dtmf*>(data);
          r.kind = e->kind;
          r.pin = e->pin;
          r.value = e->dtmf;
          break;
        }
        case rmc_pin_event_local_quality: {
          auto* e = static_cast<rmc_ed_local_quality*>(data);
          r.kind = e->kind;
          r.pin = e->pin;
          r.value = e->values.qualtiy;
          break;
        }
        case rmc_pin_event_remote_quality: {
          auto* e = static_cast<rmc_ed_remote_quality*>(data);
          r.kind = e->kind;
          r.pin = e->pin;
          r.value = e->values.quality;
          break;
        }
        // Other codes are still recorded, with just the code and whether there was data.
        default:
          break;
      }
    }
    // Decoding works on a local report, so the lock is needed for the append alone.
    std::lock_guard lock(mutex_);
    reports_.push_back(r);
  }

  std::vector<Report> reports() const {
    // Returns a copy made under the lock, so the caller can walk through it while new reports come
    // in.
    std::lock_guard lock(mutex_);
    return reports_;
  }
  // Works on a snapshot, so two calls in a row may differ unless the service has been waited for
  // in between.
  std::vector<Report> with(int code) const {
    std::vector<Report> out;
    for (const auto& r : reports()) {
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

// 1 gives the service a thread of its own, 0 leaves it to the main run loop. The other fields keep
// their defaults, which means no device handles.
inline rmc_audio_create_info threaded_info(int own_thread = 1) {
  rmc_audio_create_info info;
  info.own_thread = own_thread;
  return info;
}

inline rmc_audio_codec_info codec(int pltype, const char* name, int plfreq, int pacsize, int rate) {
  rmc_audio_codec_info c;
  c.pltype = pltype;
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = plfreq;
  c.pacsize = pacsize;
  c.channels = 1;
  c.rate = rate;
  return c;
}

inline rmc_audio_codec_list codec_list(std::initializer_list<rmc_audio_codec_info> codecs) {
  rmc_audio_codec_list list;
  list.numCodecs = 0;
  // numCodecs is both the count and the next free index. The record has 32 entries, so a caller
  // must not pass more.
  for (const auto& c : codecs) list.codecs[list.numCodecs++] = c;
  return list;
}

// The component set up once per test, with scripted devices and a log.
class AudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears what an earlier test may have left in the shared session, before the component is set
    // up.
    audiosvc::AudioSession::shared().resetForTesting();
    // Taken as a baseline and not assumed to be zero, so the checks in TearDown concern this test
    // alone.
    engines_ = vox::knobs::LiveEngines();
    channels_ = vox::knobs::LiveChannels();
    rmc_audio_init();
  }
  void TearDown() override {
    // An injected failure that was not used up must not reach the next test.
    vox::knobs::ClearFailures();
    EXPECT_EQ(vox::knobs::LiveEngines(), engines_) << "an engine outlived its services";
    EXPECT_EQ(vox::knobs::LiveChannels(), channels_) << "a channel outlived its service";
    EXPECT_FALSE(audiosvc::AudioSession::shared().isActive());
  }

  // A started service with an owner callback.
  tag_service_handle* started(const rmc_audio_create_info& info, Owner& owner) {
    tag_service_handle* h = rmc_audio_create(&info);
    EXPECT_NE(h, nullptr);
    // Registered before the start, so the owner misses nothing that is reported from then on.
    rmc_audio_register_callback(h, Owner::callback, &owner);
    rmc_audio_start(h);
    // The start itself returns nothing. This waits for it, and a count above 0 shows that it
    // succeeded.
    EXPECT_GT(rmc_audio_count_codecs(h), 0);  // served in idle
    return h;
  }
  // The handle is stale afterwards and must not be finished twice.
  void finish(tag_service_handle* h) {
    rmc_audio_stop(h);
    rmc_audio_destroy(h);
  }

  kcltest::LogCapture log_;
  fakes::FakeAudioDevices devices_;
  int engines_ = 0;
  int channels_ = 0;
};

}  // namespace rmcatest
