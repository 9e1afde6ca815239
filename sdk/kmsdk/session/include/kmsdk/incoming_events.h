// The events of an incoming call that the common event set lacks: the
// ringing settings the application gives a call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kmsdk/events.h"
#include "kmsdk/media_info.h"

namespace kmsdk {

// One ringing entry: an RTTTL melody file (device type 1; the flag loops it)
// or a sound file played on the entry's device (the flag goes to its player).
struct ringing_info {
  media_device_info device;
  std::string path;
  uint8_t flag = 0;
};
using ringing_info_list = std::vector<ringing_info>;

namespace fsm::event::api {

struct set_session_ringtone : basic<1015> {
  explicit set_session_ringtone(std::string p = {}) : path(std::move(p)) {}
  std::string path;
};

// Built from a ringing list: writes "device=[%s], path=[%s]" with the first
// entry's device name and path when the list is not empty.
struct set_ringing_info : basic<1017> {
  explicit set_ringing_info(ringing_info_list l = {});
  ringing_info_list list;
};

}  // namespace fsm::event::api

}  // namespace kmsdk
