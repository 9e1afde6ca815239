// The SDK system's share of a real call, for tests and peer programs that run
// calls before the SDK system exists: the signalling and registration
// services logged in at a proxy, the parent queue that every call handle
// reports to, and the system's answers to what arrives there. Registration
// reports become registration events on the parent queue (as the SDK
// system's registration wrapper makes them); `streg::login_ok` is forwarded
// to every call; an incoming call (registration code 7) becomes an incoming
// handle on the parent queue, started and given the default media, unless it
// names ("K-Conf-Info" conf-id) a conference of the rig, whose queue then
// gets it; a call's session state 5 is answered with `connect_ack`.
//
// Single-threaded: the registration service and the rig run on the calling
// thread's main run loop, turned by `pump`.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcl/smx/event_queue.h"
#include "kmsdk/conference.h"
#include "kmsdk/events.h"
#include "kmsdk/incoming_session.h"
#include "kmsdk/outgoing_session.h"
#include "kmsdk/settings.h"
#include "st_reg/st_reg.h"

namespace callrig {

struct rig_options {
  std::string user;
  std::string password = "secret";
  // The signalling domain texts (the proxy's names).
  std::string domain = "localhost, 127.0.0.1";
  uint16_t proxy_port = 0;
  // The settings record every call gets a copy of (servers, sounds).
  kmsdk::settings values;
  // The audio devices every call is given, as its default devices and in
  // its media (the application's choice): the machine's default capture and
  // render devices.
  kmsdk::media_device_list audio_capture = {kmsdk::media_device_info{2, "", nullptr, ""}};
  kmsdk::media_device_list audio_render = {kmsdk::media_device_info{2, "", nullptr, ""}};
};

// What the rig does with a call it was given: its queue gets the forwarded
// registration events and the connect acknowledgements.
struct rig_call {
  kmsdk::session_base* session = nullptr;
  kcl::smx::event_queue* queue = nullptr;
};

class system_rig {
 public:
  explicit system_rig(rig_options options);
  ~system_rig();
  system_rig(const system_rig&) = delete;
  system_rig& operator=(const system_rig&) = delete;

  // Starts the services and logs in, answering the proxy's challenge; true
  // once the registration service reports the login (within `timeout_ms`).
  bool login(int timeout_ms = 10000);
  bool logged_in() const { return logged_in_; }
  // Logs out and stops the services (also done by the destructor).
  void shut_down();

  tag_service_handle* protocol() const { return protocol_; }
  const rig_options& options() const { return options_; }
  // The parent queue of every call handle.
  kcl::smx::event_queue& parent_queue() { return queue_; }

  // Calls whose queues get the forwarded registration events and connect
  // acknowledgements; the caller removes a call before it goes.
  void add_call(rig_call call);
  void remove_call(kmsdk::session_base* session);

  // Every event taken from the parent queue, after the rig's own handling.
  std::function<void(const kcl::smx::event& e, int id)> on_event;
  // A new incoming call, started and given the default media (the rig keeps
  // its handle until `release_call`).
  std::function<void(kmsdk::incoming_session& call)> on_incoming;
  // Called at the start of every turn of `pump` (a peer keeps its talker's
  // capture fed there).
  std::function<void()> on_pump;

  // Places a computer-to-computer call to `called_id` as the SDK system
  // does: handle bound to the parent queue, started, given the default
  // media, and the call initiated. The rig keeps the handle.
  kmsdk::outgoing_session& place_call(const std::string& called_id);

  // Starts a conference by calling `called_id` (its sub-call placed as the
  // SDK system places a conference's): the rig keeps the handle and routes
  // into it every incoming call that names its id.
  kmsdk::conference_session& place_conference(const std::string& called_id);
  // The id of a conference the rig made.
  static std::string conference_id(kmsdk::conference_session& conference);

  // Stops and forgets a call the rig made.
  void release_call(kmsdk::session_base* session);

  // Turns the main run loop for about 10 ms, then handles the parent queue.
  void pump();
  // Pumps until `done` holds or `timeout_ms` passed; returns `done()`.
  bool pump_until(const std::function<bool()>& done, int timeout_ms);

 private:
  static void registration_report(int code, void* data, void* context);
  void handle(int id, const kcl::smx::event& e);
  void post_to_calls(const kmsdk::fsm::event::streg::login_ok& e);
  void take_invitation(const st_reg_incoming_session_info& invitation);
  // What every new call is given: the default devices and media, committed.
  void give_default_media(kmsdk::session_base& call);
  template <class Handle, class Service>
  Handle& start_placed(std::shared_ptr<Service> service);
  kmsdk::media_info_ptr call_audio() const;
  // Hands an incoming call to the rig's conference of `conf_id`; false when
  // there is none.
  bool route_to_conference(const std::string& conf_id, const std::shared_ptr<kmsdk::in::service>& call);

  rig_options options_;
  kcl::smx::event_queue queue_;
  tag_service_handle* callstat_ = nullptr;
  tag_service_handle* protocol_ = nullptr;
  tag_service_handle* reg_ = nullptr;
  bool logged_in_ = false;
  bool challenged_ = false;
  std::vector<rig_call> calls_;
  std::vector<std::unique_ptr<kmsdk::session_base>> owned_;
};

// The media a new call starts with: one audio line, sending and receiving.
kmsdk::media_info_ptr default_audio_media();

}  // namespace callrig
