// The account-information service's C interface: one subscription to the
// event package "billing" on a signalling service; every notification goes
// to the owner as code 0, a refused or failed subscription as code 1.
//
// Order of calls: st_acctinfo_create, st_acctinfo_register_callback,
// st_acctinfo_start; st_acctinfo_stop before st_acctinfo_destroy.
// Log category "st_acctinfo".
#pragma once

#include <cstdint>

#include "kcl/sf/service.h"
#include "st_protocol/st_protocol_records.h"

struct tag_st_acctinfo_create_info {
  int32_t thread = 1;
  int32_t major = 1;
  int32_t minor = 0;
  tag_service_handle* protocol = nullptr;  // the signalling service the subscription lives on
};

enum st_acctinfo_callback_code : int32_t {
  st_acctinfo_notification = 0,       // st_custom_params: "billing+xml" body and extension headers
  st_acctinfo_subscription_lost = 1,  // st_acctinfo_failure_info
};

struct st_acctinfo_failure_info {
  int32_t reason = 4;  // the subscription failed or was refused
  int16_t reserved = 0;
};

bool st_acctinfo_get_version(tag_service_version* version);
tag_service_handle* st_acctinfo_create(const tag_st_acctinfo_create_info* info);
kcl::cbitem<kcl::sf::callback_fn>* st_acctinfo_register_callback(tag_service_handle* handle, kcl::sf::callback_fn fn,
                                                                 void* context);
bool st_acctinfo_unregister_callback(tag_service_handle* handle,
                                     const kcl::cbitem<kcl::sf::callback_fn>* registration);
void st_acctinfo_start(tag_service_handle* handle);
// Waits until the subscription has ended (confirmed, refused, or not
// answered within 500 ms), or at once when there is none.
void st_acctinfo_stop(tag_service_handle* handle);
bool st_acctinfo_destroy(tag_service_handle* handle);

namespace st_reg { class signalling; }

namespace st_acctinfo {
// st_acctinfo_create over another signalling interface (tests).
tag_service_handle* create(const tag_st_acctinfo_create_info& info, st_reg::signalling& protocol);
// The signalling service's subscription callback (context: this service's handle).
void st_sub_protocol_callback_fn(int code, void* data, void* context);
}  // namespace st_acctinfo
