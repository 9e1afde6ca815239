// The account-information service for C++ callers: creation over another
// signalling interface and the subscription callback it registers there.
#pragma once

#include "kcl/sf/service.h"
#include "st_acctinfo/st_acctinfo.h"

namespace st_reg { class signalling; }

namespace st_acctinfo {
// st_acctinfo_create over another signalling interface (tests).
tag_service_handle* create(const tag_st_acctinfo_create_info& info, st_reg::signalling& protocol);
// The signalling service's subscription callback (context: this service's handle).
void st_sub_protocol_callback_fn(int code, void* data, void* context);
}  // namespace st_acctinfo
