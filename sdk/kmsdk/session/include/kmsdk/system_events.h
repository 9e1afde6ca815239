// The events of the SDK system's machine that the call machines do not
// share: the registration reports, the application's login requests and its
// callback registration. Ids and names come from kmsdk/event_table.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kcl/callback_list.h"
#include "kcl/sf/complete_event.h"
#include "kcl/sf/events.h"
#include "kmsdk/events.h"

namespace kmsdk {

// The application's callback: (session, code, record, context); the session
// is null for reports about the SDK as a whole.
using app_callback_fn = void (*)(void* session, int code, void* data, void* context);
using app_callback_item = kcl::cbitem<app_callback_fn>;

}  // namespace kmsdk

namespace kmsdk::fsm::event::streg {

struct authenticating : basic<2003> {
  std::string challenge;
};
struct login_ok : basic<2004> {
  std::string address;
  uint16_t port = 0;
  int32_t keepalive_min = 58;
  int32_t keepalive_max = 598;
};
using logout_ok = basic<2006>;
struct login_failed : basic<2007> {
  explicit login_failed(int32_t r = 0) : reason(r) {}
  int32_t reason;
};
struct network_error : basic<2008> {
  explicit network_error(int32_t c = 0) : code(c) {}
  int32_t code;
};

}  // namespace kmsdk::fsm::event::streg

namespace kmsdk::fsm::event::api {

// The application's answer to an authentication challenge.
struct challenge_reply : basic<1005> {
  std::string cookie_k;
  std::string cookie_t;
  std::string crumb;
  std::string cookie_header;
  int32_t kind = 0;
};

// Synchronous registration of an application callback: the poster waits on
// `completion`; the new registration is left in `result`.
struct register_callback : basic<1003> {
  register_callback(app_callback_fn fn, void* ctx) : function(fn), context(ctx) {}
  kcl::sf::complete_event_ptr completion = std::make_shared<kcl::sf::complete_event>();
  std::shared_ptr<kcl::sf::registration_slot<app_callback_item>> result =
      std::make_shared<kcl::sf::registration_slot<app_callback_item>>();
  app_callback_fn function;
  void* context;
};
// Removes the first registration of (function, context).
struct unregister_callback : basic<1004> {
  unregister_callback(app_callback_fn fn, void* ctx) : function(fn), context(ctx) {}
  kcl::sf::complete_event_ptr completion = std::make_shared<kcl::sf::complete_event>();
  app_callback_fn function;
  void* context;
};

using network_changed_force_relogin = basic<1049>;
using network_changed = basic<1050>;

}  // namespace kmsdk::fsm::event::api
