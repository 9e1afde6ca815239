// The events of the rm_network state machine. Ids 0 and 1 are the service
// framework's registration events; 7 is unused.
#pragma once

#include <string>

#include "kcl/sf/complete_event.h"
#include "kcl/smx/event.h"
#include "p2p/types.h"
#include "rm_network/comp_info.h"

namespace rm_network::fsm::event {

// Each struct here is a message posted to the state machine: its static `id` tells the kinds
// apart, and its fields carry what the handling needs. Requests such as `build_channel` and
// `connect` are answered later by their `_ok` or `_fail` events. Payloads are taken by value and
// moved in, so an event owns its data while it is queued.
inline constexpr const char* kCategory = "rm_network";
inline constexpr const char* kLogName = "rm_network_context";

// Expands to the base-class initialiser and turns the struct's name into the event's name text, so
// the two cannot drift apart. It is undefined at the end of the header; new events must stand
// above that.
#define RM_NETWORK_EVENT_BASE(name) kcl::smx::event(kCategory, kLogName, #name, true)

struct start : kcl::smx::event {
  static constexpr int id = 2;
  start() : RM_NETWORK_EVENT_BASE(start) {}
};
struct stop : kcl::smx::event {
  static constexpr int id = 3;
  stop() : RM_NETWORK_EVENT_BASE(stop) {}
};
struct build_channel : kcl::smx::event {
  static constexpr int id = 4;
  build_channel(int timeout, bool remote) : RM_NETWORK_EVENT_BASE(build_channel), timeout_ms(timeout), remote_ice(remote) {}
  int timeout_ms;
  // Per rm_network_build_channel, true when the peer info was null or had non-empty params.
  bool remote_ice;
};
struct build_channel_ok : kcl::smx::event {
  static constexpr int id = 5;
  explicit build_channel_ok(p2p::P2PCEChannelList list) : RM_NETWORK_EVENT_BASE(build_channel_ok), channels(std::move(list)) {}
  p2p::P2PCEChannelList channels;
};
struct build_channel_fail : kcl::smx::event {
  static constexpr int id = 6;
  build_channel_fail(int c, std::string r) : RM_NETWORK_EVENT_BASE(build_channel_fail), reason(std::move(r)), code(c) {}
  std::string reason;
  int code;
};
struct detect_ok : kcl::smx::event {
  static constexpr int id = 8;
  explicit detect_ok(p2p::P2PCEConnectInfoList list) : RM_NETWORK_EVENT_BASE(detect_ok), candidates(std::move(list)) {}
  p2p::P2PCEConnectInfoList candidates;
};
struct detect_fail : kcl::smx::event {
  static constexpr int id = 9;
  detect_fail() : RM_NETWORK_EVENT_BASE(detect_fail) {}
};
struct connect : kcl::smx::event {
  static constexpr int id = 10;
  connect(int timeout, int t, comp_info list)
      : RM_NETWORK_EVENT_BASE(connect), timeout_ms(timeout), tag(t), components(std::move(list)) {}
  int timeout_ms;
  int tag;
  comp_info components;
};
struct connect_ok : kcl::smx::event {
  static constexpr int id = 11;
  connect_ok() : RM_NETWORK_EVENT_BASE(connect_ok) {}
};
struct connect_fail : kcl::smx::event {
  static constexpr int id = 12;
  // The reason comes first here, whereas `build_channel_fail` takes the code first.
  connect_fail(std::string r, int c) : RM_NETWORK_EVENT_BASE(connect_fail), reason(std::move(r)), code(c) {}
  std::string reason;
  int code;
};
struct change_conn_mode : kcl::smx::event {
  static constexpr int id = 13;
  change_conn_mode(kcl::sf::complete_event_ptr d, int m) : RM_NETWORK_EVENT_BASE(change_conn_mode), done(std::move(d)), mode(m) {}
  // Travels with the mode because rm_network_change_conn_mode is synchronous and returns only once
  // the machine has stored the mode.
  kcl::sf::complete_event_ptr done;
  int mode;
};
struct ka_timer : kcl::smx::event {
  static constexpr int id = 14;
  ka_timer() : RM_NETWORK_EVENT_BASE(ka_timer) {}
};

#undef RM_NETWORK_EVENT_BASE

}  // namespace rm_network::fsm::event
