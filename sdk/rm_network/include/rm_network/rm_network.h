// The C interface of rm_network: one create makes two services (component 1
// RTP, component 2 RTCP) that share one channel builder. Calls become events
// of each service's state machine; results come back through the callbacks
// registered on each service (codes in c_types.h).
//
// Every entry checks the handle: a handle that is not a live rm_network
// service is refused (false, null or -1) with "the service is corrupted".
// Compiles as C; the channel builder's answers are in rm_network/system.h.
#pragma once

#include "kcl/c_interface.h"
#include "rm_network/c_types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef tag_service_registration rm_network_registration;

bool rm_network_get_version(tag_service_version* version);
// A block the caller frees with free(): two handles and count 2; null when
// the services could not be made (logged).
tag_rm_network_handles* rm_network_create(const tag_rm_network_create_info* info);
bool rm_network_start(tag_service_handle* handle);
// `info` null: the peer is taken to run ICE; else whether its params are non-empty.
bool rm_network_build_channel(tag_service_handle* handle, const tag_rm_network_peer_info* info, int timeout_ms);
bool rm_network_connect(tag_service_handle* handle, const tag_rm_network_peer_info* info, int timeout_ms);
// Synchronous: returns once the machine has stored the mode (any state).
bool rm_network_change_conn_mode(tag_service_handle* handle, int mode);
bool rm_network_start_media(tag_service_handle* handle);
bool rm_network_stop_media(tag_service_handle* handle);
// On the caller's thread; the connection's send result, -1 without a
// connection handler or for a bad handle or packet.
int rm_network_send(tag_service_handle* handle, const tag_pod_string* packet);
// Synchronous: returns once the system has completed. From inside one of the
// service's own packet or channel-status callbacks the stop is posted and
// runs once that callback returns.
bool rm_network_stop(tag_service_handle* handle);
rm_network_registration* rm_network_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                      void* context);
bool rm_network_unregister_callback(tag_service_handle* handle, const rm_network_registration* registration);
// Refused (false, logged) from inside one of the service's own packet or
// channel-status callbacks.
bool rm_network_release(tag_service_handle* handle);

#ifdef __cplusplus
}
#endif
