// The C records of the rm_network interface: create info, stream profile,
// peer info, handles, and the records handed to callbacks.
#pragma once

#include <cstdint>

#include "kcl/types.h"

struct tag_service_handle;

struct tag_rm_network_peer_profile {
  int32_t ice_version = 0;  // 3: the side has no ICE
  int32_t is_callee = 0;    // one byte in a 32-bit slot
  tag_pod_string relay_token;
  int32_t nat_type = 0;
};

// The C proxy record; read with proxy_info_assign.
struct tag_rm_network_proxy {
  int32_t type = 0;
  tag_pod_string address;
  uint32_t port = 0;  // the low 16 bits count
  tag_pod_string user;
  tag_pod_string password;
};

struct tag_rm_network_stream_profile {
  tag_rm_network_peer_profile local;
  tag_rm_network_peer_profile remote;
  tag_pod_string relay_address;
  uint32_t relay_port = 0;
  tag_pod_string stun_address;
  uint32_t stun_port = 0;
  tag_pod_string local_address;
  int32_t channel_mode = 0;  // 0 relay only, 1 host UDP and STUN, 2 all three
  tag_rm_network_proxy proxy;
};

struct tag_rm_network_create_info {
  int32_t thread_flag = 1;  // 0 is taken as 1: the machine always runs on a thread of its own
  tag_rm_network_stream_profile profile;
  tag_pod_string keep_alive_message;
  int32_t keep_alive_interval_ms = 0;  // 0: no keep-alive
  int32_t content_selector = 0;        // 0 audio, 1 video, other: the stream tag itself
  tag_service_handle* statistics = nullptr;
};

struct tag_rm_network_peer_info {
  int32_t tag = 0;
  tag_pod_string text;
  uint32_t port = 0;  // the low 16 bits count
  tag_st_list params;
};

struct tag_rm_network_handles {
  tag_service_handle* rtp = nullptr;
  tag_service_handle* rtcp = nullptr;
  int32_t count = 0;
};

// Callback codes.
enum rm_network_callback_code : int {
  RM_NETWORK_CONNECTION_INFO = 0,    // tag_rm_network_connection_info
  RM_NETWORK_CONNECTION_STATUS = 1,  // tag_rm_network_connection_status
  RM_NETWORK_CHANNEL_STATUS = 2,     // tag_rm_network_channel_status
  RM_NETWORK_DATA = 3,               // tag_pod_string: the received packet
};

struct tag_rm_network_connection_info {
  int32_t status = 0;  // 0 the list is valid, 1 the channels were not built
  tag_pod_string error;
  tag_pod_string text;
  uint16_t port = 0;
  tag_st_list params;
};

struct tag_rm_network_connection_status {
  int32_t tag = 0;
  tag_pod_string reason;
  int32_t code = 0;
};

struct tag_rm_network_channel_status {
  int32_t component = 0;
  int32_t channel = 0;  // 1 host UDP, 2 STUN, 3 relay over UDP, 4 relay over TCP, 255 other
  tag_pod_string local_address;
  uint32_t local_port = 0;
  tag_pod_string dest_address;
  uint16_t dest_port = 0;
  uint8_t connected = 0;
};
