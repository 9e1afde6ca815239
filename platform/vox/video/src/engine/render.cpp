/*
 * Hands finished I420 pictures to a renderer and offers the rotate, mirror and scale steps on
 * them. deliverPicture chooses between a frame-buffer view, which gets a scaled ARGB copy, and a
 * callback, which gets the picture at its own size in the target's format. For a callback,
 * RenderFrameLength sizes the buffer first and convertPicture then fills it, so the two must agree
 * on the layout of each format. The target keeps the last size and the buffer between pictures.
 */
#include "engine/render.h"

#include <libyuv.h>

#include <cstring>

namespace vox::video {

namespace {

// Converts into dst (length bytes, already sized). False for an unknown format.
bool convertPicture(const Picture& p, int format, uint8_t* dst) {
  const int w = p.width;
  const int h = p.height;
  const uint8_t* y = p.y();
  const uint8_t* u = p.u();
  const uint8_t* v = p.v();
  const int sy = p.strideY();
  const int suv = p.strideUV();
  const int cw = Picture::chromaWidth(w);
  const int ch = Picture::chromaHeight(h);
  switch (format) {
    case kVoxRenderI420:
      // Picture already has this layout, and its data size equals the length RenderFrameLength
      // gives for I420.
      std::memcpy(dst, p.data.data(), p.data.size());
      return true;
    case kVoxRenderYV12:
      std::memcpy(dst, y, static_cast<size_t>(w) * h);
      // YV12 stores V before U, the reverse of Picture's order.
      std::memcpy(dst + static_cast<size_t>(w) * h, v, static_cast<size_t>(cw) * ch);
      std::memcpy(dst + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch, u, static_cast<size_t>(cw) * ch);
      return true;
    // Packed 4:2:2 uses 4 bytes for two pixels, and an odd last pixel takes a whole group: width 5
    // gives 3 * 4 = 12 bytes a row.
    case kVoxRenderYUY2: return libyuv::I420ToYUY2(y, sy, u, suv, v, suv, dst, cw * 4, w, h) == 0;
    case kVoxRenderUYVY: return libyuv::I420ToUYVY(y, sy, u, suv, v, suv, dst, cw * 4, w, h) == 0;
    case kVoxRenderNV12:
      // The interleaved chroma plane follows the luma directly, with cw pairs, so cw * 2 bytes, in
      // each row.
      return libyuv::I420ToNV12(y, sy, u, suv, v, suv, dst, w, dst + static_cast<size_t>(w) * h, cw * 2, w, h) == 0;
    case kVoxRenderNV21:
      return libyuv::I420ToNV21(y, sy, u, suv, v, suv, dst, w, dst + static_cast<size_t>(w) * h, cw * 2, w, h) == 0;
    // libyuv's RAW puts red first in memory, while its RGB24, used for kVoxRenderBGR24 below, puts
    // blue first.
    case kVoxRenderRGB24: return libyuv::I420ToRAW(y, sy, u, suv, v, suv, dst, w * 3, w, h) == 0;
    case kVoxRenderRGB565: return libyuv::I420ToRGB565(y, sy, u, suv, v, suv, dst, w * 2, w, h) == 0;
    // libyuv names 32-bit formats by the little-endian word, so its ARGB lies in memory as B, G,
    // R, A. For the same reason the next two cases use functions whose names read backwards: ABGR
    // gives R, G, B, A and RGBA gives A, B, G, R.
    case kVoxRenderARGB32: return libyuv::I420ToARGB(y, sy, u, suv, v, suv, dst, w * 4, w, h) == 0;
    case kVoxRenderRGBA32: return libyuv::I420ToABGR(y, sy, u, suv, v, suv, dst, w * 4, w, h) == 0;
    case kVoxRenderABGR32: return libyuv::I420ToRGBA(y, sy, u, suv, v, suv, dst, w * 4, w, h) == 0;
    case kVoxRenderBGR24: return libyuv::I420ToRGB24(y, sy, u, suv, v, suv, dst, w * 3, w, h) == 0;
    default: return false;
  }
}

void deliverToView(FrameBufferView& view, const Picture& p) {
  std::lock_guard lock(view.mutex);
  // A view without a size takes that of the first picture and keeps it, so later pictures are
  // scaled to it.
  if (view.width <= 0 || view.height <= 0) {
    view.width = p.width;
    view.height = p.height;
  }
  view.argb.resize(static_cast<size_t>(view.width) * view.height * 4);
  // Conversion happens at the picture's own size into a temporary buffer, because the scaler works
  // from ARGB to ARGB.
  std::vector<uint8_t> full(static_cast<size_t>(p.width) * p.height * 4);
  libyuv::I420ToARGB(p.y(), p.strideY(), p.u(), p.strideUV(), p.v(), p.strideUV(), full.data(), p.width * 4,
                     p.width, p.height);
  libyuv::ARGBScale(full.data(), p.width * 4, p.width, p.height, view.argb.data(), view.width * 4, view.width,
                    view.height, libyuv::kFilterBilinear);
  // Raised under the view's lock once the pixels are complete, so a reader holding that lock can
  // tell a new picture by the number.
  ++view.version;
}

}  // namespace

std::shared_ptr<RenderTarget> viewTarget(void* hWnd) {
  auto target = std::make_shared<RenderTarget>();
  auto* view = static_cast<FrameBufferView*>(hWnd);
  // weak_from_this gives an empty pointer when no shared pointer owns the view, and that is how
  // the two kinds are told apart. hWnd must point to a live view, since it is used here.
  target->ownedView = view->weak_from_this();
  target->viewOwned = !target->ownedView.expired();
  if (!target->viewOwned) target->view = view;
  return target;
}

void deliverPicture(RenderTarget& t, const Picture& p) {
  if (p.empty()) return;
  if (t.viewOwned || t.view) {
    // The view's owners may let it go at any time; this reference keeps it
    // for the picture being drawn.
    const std::shared_ptr<FrameBufferView> owned = t.ownedView.lock();
    // viewOwned decides rather than the pointer itself, so an expired view ends in null here and
    // does not fall through to the callback.
    FrameBufferView* view = t.viewOwned ? owned.get() : t.view;
    if (!view) return;
    deliverToView(*view, p);
    // Called after deliverToView has released the view's mutex, so the handler can lock the view
    // to read it.
    if (view->frameDelivered) view->frameDelivered();
    return;
  }
  if (!t.callback) return;
  // An unknown format or a size too large gives 0, and the callback then hears nothing, not even
  // SizeChanged.
  const int length = RenderFrameLength(t.format, p.width, p.height);
  if (length <= 0) return;
  // The stored size starts at 0 x 0, so the first picture also announces its size.
  if (static_cast<unsigned>(p.width) != t.lastWidth || static_cast<unsigned>(p.height) != t.lastHeight) {
    t.lastWidth = static_cast<unsigned>(p.width);
    t.lastHeight = static_cast<unsigned>(p.height);
    t.callback->SizeChanged(t.lastWidth, t.lastHeight, 0);
  }
  t.buffer.resize(static_cast<size_t>(length));
  if (convertPicture(p, t.format, t.buffer.data())) t.callback->FrameDelivered(t.buffer.data(), length);
}

void rotatePicture(const Picture& in, int rotation, Picture& out) {
  // Odd quarter turns exchange the sides: 640x480 with rotation 1 gives 480x640. A value outside 1
  // to 3 copies the picture unturned.
  const bool swap = rotation == 1 || rotation == 3;
  const int w = swap ? in.height : in.width;
  const int h = swap ? in.width : in.height;
  if (out.width != w || out.height != h) out.resize(w, h);
  out.captureTimestamp = in.captureTimestamp;
  const libyuv::RotationMode mode = rotation == 1   ? libyuv::kRotate90
                                    : rotation == 2 ? libyuv::kRotate180
                                    : rotation == 3 ? libyuv::kRotate270
                                                    : libyuv::kRotate0;
  libyuv::I420Rotate(in.y(), in.strideY(), in.u(), in.strideUV(), in.v(), in.strideUV(), out.y(), out.strideY(),
                     out.u(), out.strideUV(), out.v(), out.strideUV(), in.width, in.height, mode);
}

void mirrorPicture(const Picture& in, Picture& out) {
  if (out.width != in.width || out.height != in.height) out.resize(in.width, in.height);
  out.captureTimestamp = in.captureTimestamp;
  libyuv::I420Mirror(in.y(), in.strideY(), in.u(), in.strideUV(), in.v(), in.strideUV(), out.y(), out.strideY(),
                     out.u(), out.strideUV(), out.v(), out.strideUV(), in.width, in.height);
}

void scalePicture(const Picture& in, int width, int height, Picture& out) {
  // out must be a different picture from in, because resizing clears the pixels. The buffer is
  // reused while the size stays the same.
  if (out.width != width || out.height != height) out.resize(width, height);
  out.captureTimestamp = in.captureTimestamp;
  libyuv::I420Scale(in.y(), in.strideY(), in.u(), in.strideUV(), in.v(), in.strideUV(), in.width, in.height, out.y(),
                    out.strideY(), out.u(), out.strideUV(), out.v(), out.strideUV(), width, height,
                    libyuv::kFilterBilinear);
}

}  // namespace vox::video

// Counts in 64 bits and returns 0 for anything beyond an int: 32768x16384 at 4 bytes is
// 2147483648, one too many. Chroma sides round up, so 5x3 in I420 takes 15 + 2 * 3 * 2 = 27 bytes.
int vox::RenderFrameLength(int format, int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const int64_t px = static_cast<int64_t>(width) * height;
  const int64_t chroma = static_cast<int64_t>((width + 1) / 2) * ((height + 1) / 2);
  int64_t n = 0;
  switch (format) {
    case kVoxRenderI420:
    case kVoxRenderYV12:
    case kVoxRenderNV12:
    case kVoxRenderNV21: n = px + 2 * chroma; break;
    case kVoxRenderYUY2:
    case kVoxRenderUYVY: n = static_cast<int64_t>((width + 1) / 2) * 4 * height; break;
    case kVoxRenderRGB24:
    case kVoxRenderBGR24: n = px * 3; break;
    case kVoxRenderRGB565: n = px * 2; break;
    case kVoxRenderARGB32:
    case kVoxRenderRGBA32:
    case kVoxRenderABGR32: n = px * 4; break;
    default: return 0;
  }
  return n > INT32_MAX ? 0 : static_cast<int>(n);
}
