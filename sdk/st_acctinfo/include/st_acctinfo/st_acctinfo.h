// The account-information service's C interface: one subscription to the
// event package "billing" on a signalling service; every notification goes
// to the owner as code 0, a refused or failed subscription as code 1.
//
// Order of calls: st_acctinfo_create, st_acctinfo_register_callback,
// st_acctinfo_start; st_acctinfo_stop before st_acctinfo_destroy.
// Log category "st_acctinfo". Compiles as C; the C++ side is in
// st_acctinfo/config.h.
#pragma once

#include "kcl/c_interface.h"
#include "st_protocol/st_protocol_records.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct tag_st_acctinfo_create_info {
  int32_t thread KCL_C_DEFAULT(1);
  int32_t major KCL_C_DEFAULT(1);
  int32_t minor KCL_C_DEFAULT(0);
  tag_service_handle* protocol KCL_C_DEFAULT(nullptr);  // the signalling service the subscription lives on
} tag_st_acctinfo_create_info;

enum st_acctinfo_callback_code KCL_C_ENUM_BASE(int32_t) {
  st_acctinfo_notification = 0,       // st_custom_params: "billing+xml" body and extension headers
  st_acctinfo_subscription_lost = 1,  // st_acctinfo_failure_info
};
typedef enum st_acctinfo_callback_code st_acctinfo_callback_code;

typedef struct st_acctinfo_failure_info {
  int32_t reason KCL_C_DEFAULT(4);  // the subscription failed or was refused
  int16_t reserved KCL_C_DEFAULT(0);
} st_acctinfo_failure_info;

bool st_acctinfo_get_version(tag_service_version* version);
tag_service_handle* st_acctinfo_create(const tag_st_acctinfo_create_info* info);
tag_service_registration* st_acctinfo_register_callback(tag_service_handle* handle, tag_service_callback fn,
                                                        void* context);
bool st_acctinfo_unregister_callback(tag_service_handle* handle, const tag_service_registration* registration);
void st_acctinfo_start(tag_service_handle* handle);
// Waits until the subscription has ended (confirmed, refused, or not
// answered within 500 ms), or at once when there is none.
void st_acctinfo_stop(tag_service_handle* handle);
bool st_acctinfo_destroy(tag_service_handle* handle);

#ifdef __cplusplus
}
#endif
