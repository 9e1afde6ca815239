// The C interface of host-name lookups: one service per lookup, created for
// one host, started, answered once through the registered callback on the
// lookup's machine thread, then released. Log category and name: "knet_dns".
#pragma once

#include "kcl/c_interface.h"

#ifdef __cplusplus
extern "C" {
#endif

// The code of a lookup's callback.
enum knet_dns_event_code KCL_C_ENUM_BASE(int) {
  KNET_DNS_HOST_INFO = 0,   // data: a tag_knet_dns_host_info
  KNET_DNS_ERROR_INFO = 1,  // data: a tag_knet_dns_error_info
};
typedef enum knet_dns_event_code knet_dns_event_code;

typedef struct tag_knet_dns_create_info {
  int32_t thread_flag KCL_C_DEFAULT(1);  // non-zero: the machine runs on a thread of its own
  int32_t major KCL_C_DEFAULT(1);
  int32_t minor KCL_C_DEFAULT(0);
  tag_pod_string host;
} tag_knet_dns_create_info;

// Records handed to callbacks, valid during the call only.
typedef struct tag_knet_dns_host_info {
  tag_pod_string host;                      // the name that was asked for
  uint32_t address_count KCL_C_DEFAULT(0);
  const tag_pod_string* addresses KCL_C_DEFAULT(nullptr);  // dotted IPv4 texts, resolver order
  uint32_t alias_count KCL_C_DEFAULT(0);
  const tag_pod_string* aliases KCL_C_DEFAULT(nullptr);
} tag_knet_dns_host_info;

typedef struct tag_knet_dns_error_info {
  tag_pod_string host;
  int32_t error KCL_C_DEFAULT(0);  // always 0
} tag_knet_dns_error_info;

typedef tag_service_registration knet_dns_registration;

// Writes version 1.0.
void knet_dns_get_version(tag_service_version* version);
// Creates one lookup for the info's host (machine started, lookup not yet);
// sweeps finished pending lookups first. Null on failure.
tag_service_handle* knet_dns_create(const tag_knet_dns_create_info* info);
// Destroys the lookup, or leaves it pending while its resolver still runs;
// then sweeps. A null handle only sweeps. Never from the lookup's callback.
void knet_dns_release(tag_service_handle* handle);
// Synchronous. The callback runs as fn(code, record, context) on the lookup's
// machine thread.
knet_dns_registration* knet_dns_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                  void* context);
void knet_dns_unregister_callback(tag_service_handle* handle, const knet_dns_registration* registration);
// Starts the lookup thread; returns at once.
void knet_dns_start(tag_service_handle* handle);
// Stops: waits until the machine has stopped (never for the system resolver),
// then up to 50 ms for a lookup that is still running.
void knet_dns_stop(tag_service_handle* handle);
// Waits up to `ms` (-1: without limit) until the lookup has answered.
void knet_dns_wait(tag_service_handle* handle, int ms);

#ifdef __cplusplus
}
#endif
