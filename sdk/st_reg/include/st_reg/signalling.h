// The signalling functions the registration and account-information services
// call, behind one small interface so that tests can script the signalling
// service. `c_signalling()` forwards each call to the st_protocol C function
// of the same name.
#pragma once

#include <string>

#include "st_protocol/st_protocol.h"

namespace st_reg {

class signalling {
 public:
  virtual ~signalling() = default;

  virtual std::string get_sip_domain(tag_service_handle* h) = 0;
  virtual st_protocol_registration* register_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) = 0;
  virtual void unregister_callback(tag_service_handle* h, const st_protocol_registration* registration) = 0;
  virtual bool set_notification_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) = 0;

  virtual void create_register(tag_service_handle* h, const st_login_info* login, const st_custom_params* custom) = 0;
  virtual bool send_register(tag_service_handle* h, const st_login_info* login, const st_custom_params* custom) = 0;
  virtual bool register_auth_response(tag_service_handle* h, const st_auth_response* auth) = 0;
  virtual bool register_refresh(tag_service_handle* h) = 0;
  virtual bool register_keepalive(tag_service_handle* h) = 0;
  virtual bool unregister(tag_service_handle* h) = 0;
  virtual void destroy_register(tag_service_handle* h) = 0;

  virtual bool reject_incoming_session(tag_service_handle* h, void* session, short status) = 0;
  virtual void destroy_session_handle(tag_service_handle* h, void* session) = 0;

  virtual void* create_subscription(tag_service_handle* h, const st_subscribe_params* params) = 0;
  virtual bool subscribe(tag_service_handle* h, void* subscription) = 0;
  virtual bool unsubscribe(tag_service_handle* h, void* subscription) = 0;
  virtual void destroy_subscription(tag_service_handle* h, void* subscription) = 0;
};

// The real signalling service; one process-wide instance.
signalling& c_signalling();

}  // namespace st_reg
