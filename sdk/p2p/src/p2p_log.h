// Log lines of the connection engine: category "p2p", the calling function
// as context.
#pragma once

#include "kcl/log.h"

#define P2P_LOGD(...) kcl_log_debug("p2p", __PRETTY_FUNCTION__, __VA_ARGS__)
#define P2P_LOGE(...) kcl_log_error("p2p", __PRETTY_FUNCTION__, __VA_ARGS__)
