// Renderers: a callback that takes pictures in one of the twelve formats, or
// a frame-buffer view the picture is scaled into. A render target is used by
// one thread at a time (the one delivering its pictures).
#pragma once

#include <memory>
#include <vector>

#include "frame/picture.h"
#include "vox/video_engine.h"

namespace vox::video {

struct RenderTarget {
  VoxVideoRenderCallback* callback = nullptr;
  int format = 0;
  // A view its caller keeps valid until the renderer is removed, or one
  // owned by shared pointers, held weakly (viewOwned).
  FrameBufferView* view = nullptr;
  std::weak_ptr<FrameBufferView> ownedView;
  bool viewOwned = false;
  unsigned int lastWidth = 0;
  unsigned int lastHeight = 0;
  std::vector<uint8_t> buffer;
};

// A target drawing into the view hWnd (a FrameBufferView*): held weakly when
// shared pointers own it, else by its address.
std::shared_ptr<RenderTarget> viewTarget(void* hWnd);

// Converts picture into the target's format (callback) or scales it into the
// view; calls SizeChanged first when the size is new. A weakly held view
// that is gone gets nothing.
void deliverPicture(RenderTarget& target, const Picture& picture);

// Picture operations on I420.
void rotatePicture(const Picture& in, int rotation, Picture& out);  // rotation 0-3 quarter turns
void mirrorPicture(const Picture& in, Picture& out);
void scalePicture(const Picture& in, int width, int height, Picture& out);

}  // namespace vox::video
