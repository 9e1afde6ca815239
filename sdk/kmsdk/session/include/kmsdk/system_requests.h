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
#include "kmsdk/incoming_events.h"
#include "kmsdk/interface_events.h"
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

// A new call on a handle the interface has made: the system builds its
// service. `local_identity` empty: the system's own first identity.
struct create_outgoing_session : basic<1006> {
  std::shared_ptr<session_base> session;
  std::string local_identity;
  std::string caller_id;  // the digits a phone call presents
  int32_t call_kind = 1;  // 0 phone, 1 computer, 2 conference
  std::string remote_identity;
  std::string display;  // the remote identity when the application gave none
  std::string extra;
};
struct create_conf_session : basic<1007> {
  std::shared_ptr<session_base> session;
  std::string local_identity;  // not used: a conference speaks as the system's own identity
  std::string caller_id;
  int32_t call_kind = 2;
  std::string remote_identity;
  std::string display;
  std::string extra;
  std::string fixed;
};
struct destroy_session : basic<1022> {
  session_base* session = nullptr;
};
// Copies the SDK's statistics text into `buffer` (cut to size - 1 bytes and
// terminated); `length` receives the whole text's length.
struct get_session_stat : basic<1037> {
  kcl::sf::complete_event_ptr completion = std::make_shared<kcl::sf::complete_event>();
  char* buffer = nullptr;
  size_t size = 0;
  int32_t* length = nullptr;
};
struct get_st_protocol : basic<1048> {
  kcl::sf::complete_event_ptr completion = std::make_shared<kcl::sf::complete_event>();
  tag_service_handle** result = nullptr;
};
struct set_default_ringtone : basic<1014> {
  std::string path;
};
struct set_default_ringing_info : basic<1016> {
  ringing_info_list list;
};

// A picture of the camera in the interface's format numbering (0-11); it
// arrives later as rmch::video_snapshot.
struct local_video_snapshot : basic<1044> {
  int32_t format = 0;
};

// The SDK log's threshold.
struct log_level : basic<1047> {
  int32_t level = 0;
};
// Accepted and logged; preferences take effect at the next load.
using apply_preferences = basic<1030>;
using network_changed_force_relogin = basic<1049>;
using network_changed = basic<1050>;

}  // namespace kmsdk::fsm::event::api
