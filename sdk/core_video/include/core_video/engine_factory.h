// Making an engine over a given kit engine: what GetKCoreVideoEngine does with
// the kit's own engine, open to callers that bring theirs (a recording kit in
// tests). The caller keeps the kit engine alive for the engine's lifetime.
#pragma once

#include <memory>

#include "core_video/core_video.h"

class VoxVideoEngine;

namespace cv::KCoreVideo {

// Initialises the kit as the process's engine does; raises kcl::exception
// "GetNewVideoEngine falied" for a null kit and "video Init() falied" when
// the kit refuses to start.
std::unique_ptr<IKCoreVideo::Engine> make_engine(VoxVideoEngine* kit);

// The process engine's reference count.
int engine_refcount();

}  // namespace cv::KCoreVideo
