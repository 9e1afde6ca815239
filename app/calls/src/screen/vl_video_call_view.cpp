/*
 * Shows the latest picture of a video call, scaled to fit and centred on black. Whoever fills the
 * shared frame buffer calls its frameDelivered, which counts the picture and signals a main-loop
 * source; that source asks for a redraw, and draw copies the pixels out under the buffer's mutex.
 * The videoRenderTarget functions hand out the buffer, or null for a view of another class.
 */
#include "calls/vl_video_call_view.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/graphics_context.h"

namespace calls {

std::shared_ptr<VLVideoCallView> VLVideoCallView::create(const ui::Rect& frame) {
  return std::make_shared<VLVideoCallView>(frame);
}

VLVideoCallView::VLVideoCallView(const ui::Rect& frame)
    : ui::View(frame),
      buffer_(std::make_shared<vox::FrameBufferView>()),
      delivered_(std::make_shared<std::atomic<uint64_t>>(0)) {
  setOpaque(true);
  setAlpha(1);
  setHidden(false);
  setBackgroundColor(ui::Color::black());
  setAutoresizesSubviews(true);
  setUserInteractionEnabled(true);
  // The redraw runs on the main loop; pictures that arrive before it runs
  // signal the same source and are drawn together.
  redraw_ = fnd::RunLoopSource::create([this] {
    ++redraws_;
    setNeedsDisplay();
  });
  redraw_->attach(fnd::RunLoop::main());
  // The buffer can outlive the view, since videoRenderTargetOwner shares ownership of it, so the
  // callback holds no pointer to the view.
  std::weak_ptr<fnd::RunLoopSource> source = redraw_;
  std::shared_ptr<std::atomic<uint64_t>> delivered = delivered_;
  buffer_->frameDelivered = [source, delivered] {
    delivered->fetch_add(1);
    if (auto s = source.lock()) s->signal();
  };
}

// The source's block captures a raw this, so it must be stopped before the members go.
VLVideoCallView::~VLVideoCallView() { redraw_->invalidate(); }

ui::Image VLVideoCallView::currentPicture() const {
  int width = 0, height = 0;
  std::vector<uint32_t> pixels;
  {
    std::lock_guard lock(buffer_->mutex);
    width = buffer_->width;
    height = buffer_->height;
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide) return {};
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Four bytes per pixel: a 2 by 2 picture needs exactly 16. With a shorter buffer the memcpy
    // would read past its end.
    if (buffer_->argb.size() != count * 4) return {};
    pixels.resize(count);
    std::memcpy(pixels.data(), buffer_->argb.data(), count * 4);
  }
  return ui::Image::fromPixels(width, height, std::move(pixels));
}

ui::Rect VLVideoCallView::pictureRect(double pictureWidth, double pictureHeight, const ui::Rect& bounds) {
  if (pictureWidth <= 0 || pictureHeight <= 0 || bounds.width() <= 0 || bounds.height() <= 0) return bounds;
  // The smaller ratio keeps the whole picture visible: 640x480 in a 320x480 view gives min(0.5, 1)
  // = 0.5, so 320x240 with 120 left above and below.
  const double scale = std::min(bounds.width() / pictureWidth, bounds.height() / pictureHeight);
  const double width = pictureWidth * scale, height = pictureHeight * scale;
  return {bounds.midX() - width / 2, bounds.midY() - height / 2, width, height};
}

void VLVideoCallView::draw(ui::GraphicsContext& ctx, const ui::Rect&) {
  ui::Image picture = currentPicture();
  if (picture) ctx.drawImage(picture, pictureRect(picture.pixelWidth(), picture.pixelHeight(), bounds()));
}

void VLVideoCallView::touchesEnded(const std::vector<ui::Touch*>&, const ui::Event&) {
  if (auto d = delegate()) d->videoCallViewTapped(*this);
}

void* videoRenderTarget(ui::View* view) {
  auto* video = dynamic_cast<VLVideoCallView*>(view);
  return video ? &video->frameBuffer() : nullptr;
}

std::shared_ptr<void> videoRenderTargetOwner(ui::View* view) {
  auto* video = dynamic_cast<VLVideoCallView*>(view);
  return video ? video->frameBuffer().shared_from_this() : nullptr;
}

}  // namespace calls
