// The call-session service for C++ callers: creation over a given
// signalling interface.
#pragma once

#include "kcl/sf/service.h"
#include "st_session/st_session.h"

namespace st_session {

class signalling;

// What the service is built over; the default is the real signalling service.
struct config {
  signalling* protocol = nullptr;  // null: c_signalling()
};

// st_session_create over a given signalling interface (tests script it).
tag_service_handle* create(const tag_st_session_create_info& info, const config& cfg);

}  // namespace st_session
