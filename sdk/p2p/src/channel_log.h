// Log lines of a channel: debug level under the channel's own log name, with
// the calling function as context.
#pragma once

#include "kcl/log.h"

#define CH_LOGD(...) kcl_log_debug(logName(), __PRETTY_FUNCTION__, __VA_ARGS__)
#define CH_LOGI(...) kcl_log_info(logName(), __PRETTY_FUNCTION__, __VA_ARGS__)
#define CH_LOGE(...) kcl_log_error(logName(), __PRETTY_FUNCTION__, __VA_ARGS__)
