// A stream's network profile (both sides, servers, local address, proxy) and
// its keep-alive setting.
#pragma once

#include <cstdint>
#include <string>

#include "p2p/types.h"

namespace rm_network {

struct peer_profile {
  p2p::P2PCEIceVersion ice_version_ = p2p::PIV_Old;  // 3: the side has no ICE
  bool is_callee_ = false;
  std::string relay_token_;
  p2p::P2PCENatType nat_type_ = p2p::PNT_None;
};

struct host_profile {
  std::string relay_vip_;
  uint16_t relay_port_ = 0;
  std::string stun_vip_;
  uint16_t stun_port_ = 0;
  std::string local_ip_;
  int32_t channel_mode_ = 0;  // 0 relay only, 1 host UDP and STUN, 2 all three
};

struct stream_profile {
  peer_profile local_profile_;
  peer_profile remote_profile_;
  host_profile host_;
  p2p::proxy_info proxy_;
};

struct keep_alive {
  std::string message;
  int32_t interval_ms = 0;
};

}  // namespace rm_network
