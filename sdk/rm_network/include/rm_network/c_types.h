// The C records of the rm_network interface: create info, stream profile,
// peer info, handles, and the records handed to callbacks.
#pragma once

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_rm_network_peer_profile {
  int32_t ice_version KCL_C_DEFAULT(0);  // 3: the side has no ICE
  int32_t is_callee KCL_C_DEFAULT(0);    // one byte in a 32-bit slot
  tag_pod_string relay_token;
  int32_t nat_type KCL_C_DEFAULT(0);
} tag_rm_network_peer_profile;

// The C proxy record; read with proxy_info_assign.
typedef struct tag_rm_network_proxy {
  int32_t type KCL_C_DEFAULT(0);
  tag_pod_string address;
  uint32_t port KCL_C_DEFAULT(0);  // the low 16 bits count
  tag_pod_string user;
  tag_pod_string password;
} tag_rm_network_proxy;

typedef struct tag_rm_network_stream_profile {
  tag_rm_network_peer_profile local;
  tag_rm_network_peer_profile remote;
  tag_pod_string relay_address;
  uint32_t relay_port KCL_C_DEFAULT(0);
  tag_pod_string stun_address;
  uint32_t stun_port KCL_C_DEFAULT(0);
  tag_pod_string local_address;
  int32_t channel_mode KCL_C_DEFAULT(0);  // 0 relay only, 1 host UDP and STUN, 2 all three
  tag_rm_network_proxy proxy;
} tag_rm_network_stream_profile;

typedef struct tag_rm_network_create_info {
  int32_t thread_flag KCL_C_DEFAULT(1);  // 0 is taken as 1: the machine always runs on a thread of its own
  tag_rm_network_stream_profile profile;
  tag_pod_string keep_alive_message;
  int32_t keep_alive_interval_ms KCL_C_DEFAULT(0);  // 0: no keep-alive
  int32_t content_selector KCL_C_DEFAULT(0);        // 0 audio, 1 video, other: the stream tag itself
  tag_service_handle* statistics KCL_C_DEFAULT(nullptr);
} tag_rm_network_create_info;

typedef struct tag_rm_network_peer_info {
  int32_t tag KCL_C_DEFAULT(0);
  tag_pod_string text;
  uint32_t port KCL_C_DEFAULT(0);  // the low 16 bits count
  tag_st_list params;
} tag_rm_network_peer_info;

typedef struct tag_rm_network_handles {
  tag_service_handle* rtp KCL_C_DEFAULT(nullptr);
  tag_service_handle* rtcp KCL_C_DEFAULT(nullptr);
  int32_t count KCL_C_DEFAULT(0);
} tag_rm_network_handles;

// Callback codes.
enum rm_network_callback_code KCL_C_ENUM_BASE(int) {
  RM_NETWORK_CONNECTION_INFO = 0,    // tag_rm_network_connection_info
  RM_NETWORK_CONNECTION_STATUS = 1,  // tag_rm_network_connection_status
  RM_NETWORK_CHANNEL_STATUS = 2,     // tag_rm_network_channel_status
  RM_NETWORK_DATA = 3,               // tag_pod_string: the received packet
};
typedef enum rm_network_callback_code rm_network_callback_code;

typedef struct tag_rm_network_connection_info {
  int32_t status KCL_C_DEFAULT(0);  // 0 the list is valid, 1 the channels were not built
  tag_pod_string error;
  tag_pod_string text;
  uint16_t port KCL_C_DEFAULT(0);
  tag_st_list params;
} tag_rm_network_connection_info;

typedef struct tag_rm_network_connection_status {
  int32_t tag KCL_C_DEFAULT(0);
  tag_pod_string reason;
  int32_t code KCL_C_DEFAULT(0);
} tag_rm_network_connection_status;

typedef struct tag_rm_network_channel_status {
  int32_t component KCL_C_DEFAULT(0);
  int32_t channel KCL_C_DEFAULT(0);  // 1 host UDP, 2 STUN, 3 relay over UDP, 4 relay over TCP, 255 other
  tag_pod_string local_address;
  uint32_t local_port KCL_C_DEFAULT(0);
  tag_pod_string dest_address;
  uint16_t dest_port KCL_C_DEFAULT(0);
  uint8_t connected KCL_C_DEFAULT(0);
} tag_rm_network_channel_status;

#ifdef __cplusplus
}
#endif
