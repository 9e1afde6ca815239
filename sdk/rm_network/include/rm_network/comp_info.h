// A component's reachability as the peer sees it: a default address and port
// and named parameters ("candidate" once per candidate, "sid1"/"sid2" for the
// stream's relay), and one candidate decoded from its text.
//
// Candidate text: nine fields separated by one blank,
//   <user> <component> <key> UDP 1 <address> <port> channel-type <code>
// with code 1 host UDP, 2 STUN, 3 relay.
#pragma once

#include <cstdint>
#include <string>

#include "kcl/extension_helper.h"
#include "kcl/types.h"

namespace rm_network {

// The media component of a stream.
enum st_media_component_type : int32_t {
  ST_MEDIA_COMPONENT_RTP = 1,
  ST_MEDIA_COMPONENT_RTCP = 2,
};

// Channel-type codes of the candidate text.
enum candidate_code : int32_t {
  CANDIDATE_NONE = 0,
  CANDIDATE_HOST = 1,
  CANDIDATE_STUN = 2,
  CANDIDATE_RELAY = 3,
};

struct comp_info {
  std::string text;  // default address; empty when none
  uint16_t port = 0;  // default port; 0 when none
  korvi_extension_helper params;
};

// One decoded candidate.
struct ice_comp_info {
  std::string user;
  std::string key;
  int32_t component = -1;
  int32_t transport = -1;  // 0 UDP, 1 TCP, -1 other
  float priority = 0;
  std::string address;
  uint16_t port = 0;
  int32_t code = CANDIDATE_NONE;
};

}  // namespace rm_network
