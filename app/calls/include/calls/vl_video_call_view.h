// The view a call's video is drawn in: it holds the frame buffer the SDK's
// window render scales each picture into, and shows the latest picture
// scaled to its bounds. Pictures arrive on the video thread; each posts one
// coalesced redraw to the main loop. Opaque, black, touches reach its
// delegate. Main thread, apart from the frame buffer.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "fnd/run_loop.h"
#include "ui/view.h"
#include "vox/video_engine.h"

namespace calls {

class VLVideoCallView;

class VLVideoCallViewDelegate {
 public:
  virtual ~VLVideoCallViewDelegate() = default;
  // A tap on the video.
  virtual void videoCallViewTapped(VLVideoCallView& view) { (void)view; }
};

class VLVideoCallView : public ui::View {
 public:
  // Pictures wider or higher than this are not drawn.
  static constexpr int kMaxPictureSide = 4096;

  static std::shared_ptr<VLVideoCallView> create(const ui::Rect& frame);
  explicit VLVideoCallView(const ui::Rect& frame);
  ~VLVideoCallView() override;
  std::string className() const override { return "VLVideoCallView"; }

  // What the SDK's window render draws into (the native view of the call's
  // video records). Owned by a shared pointer, so the video engine holds it
  // weakly: it goes with the view even when the SDK has not yet removed the
  // renderer (its requests are queued), and later pictures are dropped.
  vox::FrameBufferView& frameBuffer() { return *buffer_; }

  std::shared_ptr<VLVideoCallViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<VLVideoCallViewDelegate> d) { delegate_ = std::move(d); }

  // Pictures delivered, and redraws they caused (several pictures between
  // two turns of the main loop cause one).
  uint64_t picturesDelivered() const { return delivered_->load(); }
  uint64_t redrawsPosted() const { return redraws_; }
  // The latest picture as an image; null before the first or when its size
  // is out of bounds (0, negative, above kMaxPictureSide).
  ui::Image currentPicture() const;

  // Where a picture of that size is drawn: as large as the bounds allow,
  // its aspect kept, centred; the black background shows around it.
  static ui::Rect pictureRect(double pictureWidth, double pictureHeight, const ui::Rect& bounds);

  void draw(ui::GraphicsContext& ctx, const ui::Rect& dirty) override;
  void touchesEnded(const std::vector<ui::Touch*>& touches, const ui::Event& event) override;

 private:
  std::shared_ptr<vox::FrameBufferView> buffer_;
  std::shared_ptr<std::atomic<uint64_t>> delivered_;
  std::shared_ptr<fnd::RunLoopSource> redraw_;
  uint64_t redraws_ = 0;
  std::weak_ptr<VLVideoCallViewDelegate> delegate_;
};

// The native target the SDK draws a view's video into: a video call view's
// frame buffer; null for any other view (it has nothing to draw into).
void* videoRenderTarget(ui::View* view);
// The owner of that target (keeps it alive while held); null for any other view.
std::shared_ptr<void> videoRenderTargetOwner(ui::View* view);

}  // namespace calls
