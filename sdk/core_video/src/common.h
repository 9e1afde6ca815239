// The wrapper's log category and its log and raise helpers, which name the
// calling operation.
#pragma once

#include "kcl/exception.h"
#include "kcl/log.h"

namespace cv::KCoreVideo {
inline constexpr const char* kCategory = "CORE_VIDEO";
}

#define CV_DEBUG(...) kcl_log_debug(::cv::KCoreVideo::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define CV_INFO(...) kcl_log_info(::cv::KCoreVideo::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define CV_ERROR(...) kcl_log_error(::cv::KCoreVideo::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define CV_ENTER() CV_DEBUG("%s", "enter")
#define CV_RAISE(...) KCL_RAISE(::cv::KCoreVideo::kCategory, "core_video/source/core_video", __VA_ARGS__)
