// The events that reach the SDK system's queue from its registration and
// account-information wrappers (login_ok, login_failed and network_error are
// in kmsdk/events.h, which the calls share), its NAT and bandwidth detectors and its local
// video channel, and the conference hand-over of an incoming call. Ids and
// names come from the one table in kmsdk/event_table.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kmsdk/conference.h"  // conf::add_incoming, the hand-over of an incoming call
#include "kmsdk/events.h"
#include "kmsdk/media_info.h"
#include "kmsdk/settings.h"

namespace kmsdk {

namespace in {
struct service_create_info;
class service;
}

namespace fsm::event::streg {

struct authenticating : basic<2003> {
  std::string challenge;
};
// The incoming call's service (none when it could not be made) and the
// record it was made from.
struct new_incoming_session : basic<2005> {
  std::shared_ptr<in::service> service;
  std::shared_ptr<in::service_create_info> info;
};
using logout_ok = basic<2006>;

}  // namespace fsm::event::streg

namespace fsm::event::stacct {

// The notification's "billing+xml" body.
struct account_info : basic<4002> {
  std::string text;
};

}  // namespace fsm::event::stacct

namespace fsm::event::api {

using detect_bw = basic<1031>;
// Rates in kilobits per second as the bandwidth test measured them.
struct detect_bw_result : basic<1032> {
  detect_bw_result(uint32_t d = 0, uint32_t u = 0, bool ok = false) : download(d), upload(u), success(ok ? 1 : 0) {}
  uint32_t download;
  uint32_t upload;
  uint8_t success;
};

}  // namespace fsm::event::api

namespace fsm::event::rmch {

struct local_frame_rate : basic<6010> {
  int32_t rate = 0;
};
struct local_frame_size : basic<6011> {
  int32_t width = 0, height = 0;
};

}  // namespace fsm::event::rmch

}  // namespace kmsdk
