// What every unit of the video component shares: its log names and the log
// and raise helpers that name the calling operation.
#pragma once

#include "kcl/exception.h"
#include "kcl/log.h"

namespace rmc_video {
inline constexpr const char* kCategory = "rmc_video";
inline constexpr const char* kSystemCategory = "rmc_video_service";
inline constexpr const char* kLogName = "rmcv";
}  // namespace rmc_video

#define RMCV_INFO(...) kcl_log_info(::rmc_video::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCV_ERROR(...) kcl_log_error(::rmc_video::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCV_DEBUG(...) kcl_log_debug(::rmc_video::kCategory, __PRETTY_FUNCTION__, __VA_ARGS__)
#define RMCV_RAISE(...) KCL_RAISE(::rmc_video::kCategory, ::rmc_video::kLogName, __VA_ARGS__)
#define RMCV_SYS_RAISE(...) KCL_RAISE(::rmc_video::kSystemCategory, ::rmc_video::kLogName, __VA_ARGS__)
