// The SDK system with its camera preview on the program's own video engine
// and cameras, driven by hand: start and stop requests, the manual clock
// moved with the engines, and what the application's renderers received.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <unistd.h>

#include "frame/picture.h"
#include "frame/y4m.h"
#include "kcl/exception.h"
#include "kmsdk/system_requests.h"
#include "log_capture.h"
#include "registry_rig.h"
#include "vox/video_engine.h"
#include "vox/voice_engine.h"

namespace previewrig {

namespace pev = kmsdk::fsm::event;

inline kmsdk::video_render window_render(vox::FrameBufferView* view) {
  kmsdk::video_render r;
  r.kind = 1;
  r.window = std::make_shared<kmsdk::video_render_window>();
  r.window->view = view;
  return r;
}

// A picture as the external renderer's callback receives it.
struct PictureRecord {
  int32_t length;
  unsigned char* data;
};

// What the application's external renderer received: the sizes, then the
// synthetic camera's frame numbers read from the I420 pictures.
struct ExternalApp {
  std::mutex mutex;
  std::vector<std::vector<int32_t>> sizes;
  std::vector<int> numbers;
  bool frame_before_size = false;
  static void on_picture(int code, void* record, void* context) {
    auto* self = static_cast<ExternalApp*>(context);
    std::lock_guard lock(self->mutex);
    if (code == 0) {
      const auto* s = static_cast<const int32_t*>(record);
      self->sizes.push_back({s[0], s[1]});
      return;
    }
    const auto* f = static_cast<const PictureRecord*>(record);
    if (self->sizes.empty()) {
      self->frame_before_size = true;
      return;
    }
    vox::video::Picture p(self->sizes.back()[0], self->sizes.back()[1]);
    if (static_cast<size_t>(f->length) != p.data.size()) return;
    std::copy_n(f->data, f->length, p.data.begin());
    self->numbers.push_back(vox::video::readFrameNumber(p));
  }
  size_t frames() {
    std::lock_guard lock(mutex);
    return numbers.size();
  }
};

// I420 pictures to `app`.
inline kmsdk::video_render external_render(ExternalApp& app) {
  kmsdk::video_render render;
  render.kind = 0;
  render.external = std::make_shared<kmsdk::video_render_external>();
  render.external->format = 0;  // the interface's I420
  render.external->callback = &ExternalApp::on_picture;
  render.external->context = &app;
  return render;
}

class LocalPreview : public ::testing::Test {
 protected:
  void SetUp() override {
    channels_before_ = vox::video_knobs::LiveChannels();
    r.to_idle();
  }

  void start(kmsdk::video_render render, int32_t device_type = 2, std::string device_id = {}) {
    pev::api::start_local_video e;
    e.device.device_type = device_type;
    e.device.device_id = std::move(device_id);
    e.render = std::move(render);
    r.rig.post(e);
    // Waits until the preview's service has taken every request made so far.
    if (r.handlers->preview) rmc_video_count_codecs(r.handlers->preview->service());
  }
  void stop() { r.rig.post(pev::api::stop_local_video()); }
  int channels() const { return vox::video_knobs::LiveChannels() - channels_before_; }

  // Moves the manual clock in 10 ms steps (the cameras give their pictures
  // only as it moves) until `done` holds; at most `max_ms`. The SDK's
  // threads are let run between the steps.
  bool step_until(const std::function<bool()>& done, int max_ms = 3000) {
    for (int t = 0; t < max_ms && !done(); t += 10) {
      r.rig.clock->advance(fnd::Ms(10));
      vox::StepEngines(r.rig.clock->nowMs());
      r.rig.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    r.rig.pump();
    return done();
  }
  std::vector<std::vector<int>> reports_of(int code) const {
    std::vector<std::vector<int>> out;
    for (const auto& g : r.got)
      if (g.code == code) out.push_back(g.v);
    return out;
  }

  kcltest::ScopedPrefs prefs_{{"RmcVideoDisableCpuLoadMonitor", fnd::Value(int64_t{1})}};
  int channels_before_ = 0;
  // Views outlive the system: a preview still running at the end of a test
  // draws into them until the system goes.
  vox::FrameBufferView first, second;
  regrig::RegistryRig r;
};

}  // namespace previewrig
