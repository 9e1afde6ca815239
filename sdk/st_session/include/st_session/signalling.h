// The signalling functions a call-session service calls, behind one small
// interface so that tests can script the signalling service.
// `c_signalling()` forwards each call to the st_protocol C function of the
// same name.
#pragma once

#include "st_protocol/st_protocol.h"

namespace st_session {

// Every operation is pure virtual, so an implementation, a scripted one included, has to define
// them all before it can be instantiated. The methods keep no state here: the service handle and
// session are passed on each call.
class signalling {
 public:
  // Virtual so that deleting an implementation through a signalling pointer runs the derived
  // destructor.
  virtual ~signalling() = default;

  // The returned pointer is the session argument of the calls below. An incoming call already has
  // one, delivered in session_handle of the create info.
  virtual void* create_session_handle(tag_service_handle* h) = 0;
  virtual void set_callstat_handle(tag_service_handle* h, void* session, tag_service_handle* callstat) = 0;
  virtual void destroy_session_handle(tag_service_handle* h, void* session) = 0;
  // Keep the returned registration: unregister_callback identifies the callback by it, not by
  // function or context.
  virtual st_protocol_registration* register_callback(tag_service_handle* h, st_protocol_callback fn, void* ctx) = 0;
  virtual void unregister_callback(tag_service_handle* h, const st_protocol_registration* registration) = 0;

  virtual bool get_allocation_info(tag_service_handle* h, void* session, const st_session_params* p) = 0;
  virtual bool create_outgoing_session(tag_service_handle* h, void* session, const st_session_params* p) = 0;
  virtual bool session_auth_response(tag_service_handle* h, void* session, const st_session_params* p) = 0;
  virtual bool acknowledge_outgoing_session(tag_service_handle* h, void* session) = 0;
  virtual bool alert_incoming_session(tag_service_handle* h, void* session, const st_session_params* p,
                                      bool progress) = 0;
  virtual bool accept_incoming_session(tag_service_handle* h, void* session, const st_session_params* p) = 0;
  // Takes a SIP status, not a st_session_reject_cause value: st_reject_busy is 0 as a cause but
  // 486 as a status.
  virtual bool reject_incoming_session(tag_service_handle* h, void* session, short status) = 0;
  virtual bool update_session_media(tag_service_handle* h, void* session, const st_session_params* p) = 0;
  virtual bool acknowledge_session_update(tag_service_handle* h, void* session) = 0;
  virtual bool accept_session_update(tag_service_handle* h, void* session, const st_session_params* p) = 0;
  virtual bool reject_session_update(tag_service_handle* h, void* session, short status) = 0;
  virtual bool send_session_timer(tag_service_handle* h, void* session) = 0;
  // The reports st_session_custom_msg_ok and st_session_custom_msg_fail point to the request's
  // cookie, which lets an owner match each outcome to its message.
  virtual bool send_session_custom_msg(tag_service_handle* h, void* session, const st_custom_params* custom,
                                       void* cookie) = 0;
  virtual bool terminate_session(tag_service_handle* h, void* session, bool flag) = 0;
};

// The real signalling service; one process-wide instance.
signalling& c_signalling();

}  // namespace st_session
