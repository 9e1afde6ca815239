// The picker's camera over the video engine.
#include "camera_feed.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "fnd/operation_queue.h"
#include "fnd/thread.h"
#include "ui/device.h"
#include "ui/media_services.h"
#include "vox/video_engine.h"

namespace messenger {

namespace {

constexpr int kVideoEngineVersion = 6;

// A camera's engine is stopped and freed here: stopping joins the engine's
// threads, which the window's thread does not wait for. Made once and never
// destroyed, so an engine still stopping at the program's end is not waited
// for either.
fnd::OperationQueue& engineEnds() {
  static auto* queue = new fnd::OperationQueue("PickerCameraEnds", 1);
  return *queue;
}

class EngineCameraFeed final : public ui::CameraFeed {
 public:
  ~EngineCameraFeed() override { stop(); }

  bool start(PictureHandler picture) override {
    stop();
    engine_ = GetNewVideoEngine(kVideoEngineVersion);
    if (!engine_ || engine_->VoxVideo_Init(0, 0, 0, 0) != 0) {
      stop();
      return false;
    }
    const std::string& front = ui::Device::current().profile().frontCameraID;
    const int chosen = front.empty() ? engine_->VoxVideo_SetCaptureDevice(0, 0)
                                     : engine_->VoxVideo_SetCaptureDevice(front.c_str(), static_cast<int>(front.size()));
    view_ = std::make_shared<vox::FrameBufferView>();
    // The engine's thread draws into the view; the main loop takes the
    // newest picture. One hand-over waits at a time, so a loop busy
    // elsewhere holds one picture, not a queue of them.
    std::weak_ptr<vox::FrameBufferView> weakView = view_;
    auto waiting = std::make_shared<std::atomic<bool>>(false);
    auto handler = std::make_shared<PictureHandler>(std::move(picture));
    handler_ = handler;
    std::weak_ptr<PictureHandler> weakHandler = handler;
    view_->frameDelivered = [weakView, weakHandler, waiting] {
      if (waiting->exchange(true)) return;
      fnd::MainThread::post([weakView, weakHandler, waiting] {
        waiting->store(false);
        auto view = weakView.lock();
        auto take = weakHandler.lock();
        if (!view || !take) return;
        int width = 0, height = 0;
        std::vector<uint32_t> pixels;
        {
          std::lock_guard lock(view->mutex);
          width = view->width;
          height = view->height;
          if (width <= 0 || height <= 0 || view->argb.size() != static_cast<size_t>(width) * height * 4) return;
          pixels.resize(static_cast<size_t>(width) * height);
          std::memcpy(pixels.data(), view->argb.data(), view->argb.size());
        }
        (*take)(ui::Image::fromPixels(width, height, std::move(pixels)));
      });
    };
    if (chosen != 0 || engine_->VoxVideo_AddLocalRenderer(view_.get()) != 0 || engine_->VoxVideo_Run() != 0) {
      stop();
      return false;
    }
    return true;
  }

  void stop() override {
    // The handler goes first: a hand-over already posted finds nothing.
    handler_.reset();
    view_.reset();
    VoxVideoEngine* engine = std::exchange(engine_, nullptr);
    if (!engine) return;
    engineEnds().add([engine] {
      engine->VoxVideo_Stop();
      engine->VoxVideo_AddLocalRenderer(static_cast<void*>(nullptr));
      DeleteVideoEngine(engine);
    });
  }

 private:
  VoxVideoEngine* engine_ = nullptr;
  std::shared_ptr<vox::FrameBufferView> view_;
  std::shared_ptr<PictureHandler> handler_;
};

}  // namespace

void installPickerCamera() {
  ui::ImagePickerController::setCameraFeedMaker([] { return std::make_unique<EngineCameraFeed>(); });
}

}  // namespace messenger
