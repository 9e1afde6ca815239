// The application's requests that only the SDK system's machine takes: the
// callback registration and the network-change notices (the answer to a
// challenge is in kmsdk/events.h). Ids and names come from kmsdk/event_table.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kcl/callback_list.h"
#include "kcl/sf/complete_event.h"
#include "kcl/sf/events.h"
#include "kmsdk/events.h"
#include "kmsdk/system_events.h"

namespace kmsdk {

// The application's callback: (session, code, record, context); the session
// is null for reports about the SDK as a whole.
using app_callback_fn = void (*)(void* session, int code, void* data, void* context);
using app_callback_item = kcl::cbitem<app_callback_fn>;

}  // namespace kmsdk

namespace kmsdk::fsm::event::api {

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
