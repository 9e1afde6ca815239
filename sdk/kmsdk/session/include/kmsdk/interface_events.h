// The application's requests about the camera's picture outside a call
// (kmsdk_start_local_video, kmsdk_stop_local_video). Ids and names come from
// kmsdk/event_table.h.
#pragma once

#include "kmsdk/events.h"
#include "kmsdk/media_info.h"

namespace kmsdk::fsm::event::api {

// Shows the picture of `device` (a camera) on `render`. Copies share the
// render descriptions, which nothing changes after the request is built.
struct start_local_video : basic<1041> {
  kmsdk::media_device_info device;
  kmsdk::video_render render;
};
using stop_local_video = basic<1042>;

}  // namespace kmsdk::fsm::event::api
