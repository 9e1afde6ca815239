// A call-session signalling service for benchmarks: takes every request,
// answers true and keeps the owner's callback.
#pragma once

#include "kcl/sf/service.h"
#include "st_session/signalling.h"

namespace bench {

// Stands in for the signalling layer with no work behind it, so a session's requests cost little
// more than the virtual call. Requests never call back from here: register_callback stores the
// function and its context in public members, and code that wants an event delivered must call fn
// itself with context.
class QuietSignalling final : public st_session::signalling {
 public:
  // Null until register_callback runs; a second registration replaces both this and context, as
  // there is one slot.
  st_protocol_callback fn = nullptr;
  void* context = nullptr;
  // Its address is passed on in register_callback, so this object must stay in place while that
  // registration is in use.
  kcl::cbitem<kcl::sf::callback_fn> registration{};
  int sessions[1] = {};

  // Every call returns the same address, so two sessions can't be told apart by handle; nothing is
  // allocated, which leaves destroy_session_handle nothing to free.
  void* create_session_handle(tag_service_handle*) override { return &sessions[0]; }
  void set_callstat_handle(tag_service_handle*, void*, tag_service_handle*) override {}
  void destroy_session_handle(tag_service_handle*, void*) override {}
  st_protocol_registration* register_callback(tag_service_handle*, st_protocol_callback f, void* ctx) override {
    fn = f;
    context = ctx;
    return kcl::sf::to_registration(&registration);
  }
  // Leaves fn and context as they were registered.
  void unregister_callback(tag_service_handle*, const st_protocol_registration*) override {}
  bool get_allocation_info(tag_service_handle*, void*, const st_session_params*) override { return true; }
  bool create_outgoing_session(tag_service_handle*, void*, const st_session_params*) override { return true; }
  bool session_auth_response(tag_service_handle*, void*, const st_session_params*) override { return true; }
  bool acknowledge_outgoing_session(tag_service_handle*, void*) override { return true; }
  bool alert_incoming_session(tag_service_handle*, void*, const st_session_params*, bool) override { return true; }
  bool accept_incoming_session(tag_service_handle*, void*, const st_session_params*) override { return true; }
  bool reject_incoming_session(tag_service_handle*, void*, short) override { return true; }
  bool update_session_media(tag_service_handle*, void*, const st_session_params*) override { return true; }
  bool acknowledge_session_update(tag_service_handle*, void*) override { return true; }
  bool accept_session_update(tag_service_handle*, void*, const st_session_params*) override { return true; }
  bool reject_session_update(tag_service_handle*, void*, short) override { return true; }
  bool send_session_timer(tag_service_handle*, void*) override { return true; }
  bool send_session_custom_msg(tag_service_handle*, void*, const st_custom_params*, void*) override { return true; }
  bool terminate_session(tag_service_handle*, void*, bool) override { return true; }
};

}  // namespace bench
