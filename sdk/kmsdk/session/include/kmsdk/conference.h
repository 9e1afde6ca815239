// A conference call: one outgoing sub-call to the remote party, placed and
// reported like an ordinary call, and a mixer that takes the incoming calls
// naming the conference's id into the conference without the application.
// To its parent the conference looks like one call: it reports its own start
// and end and passes the sub-call's states on as its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kcl/sf/service.h"
#include "kcl/sf/system.h"
#include "kmsdk/events.h"
#include "kmsdk/session.h"
#include "kmsdk/session_system.h"

namespace kmsdk {

namespace in {
class service;
}
namespace out {
struct service_create_info;
}

// ---- The conference's events ----

namespace fsm::event::conf {

using mixer_status = basic<7002>;
using mixer_finished = basic<7003>;
using out_sess_finished = basic<7004>;

// An incoming call handed to a conference, before any handle of it exists.
class incoming_call {
 public:
  virtual ~incoming_call() = default;
  // A new handle bound to the call's service, reporting into `parent`.
  virtual std::shared_ptr<session_base> bind(kcl::smx::event_queue* parent) = 0;
  // The server text the SDK system logged in with, or empty.
  virtual std::string login_server() const = 0;
};

// An incoming call of service type S, bound through incoming_session_t<S>.
template <class S>
class incoming_call_t final : public incoming_call {
 public:
  incoming_call_t(std::shared_ptr<S> service, std::string login_server)
      : service_(std::move(service)), login_server_(std::move(login_server)) {}
  std::shared_ptr<session_base> bind(kcl::smx::event_queue* parent) override {
    auto handle = std::make_shared<incoming_session_t<S>>();
    handle->set_service(service_, parent);
    return handle;
  }
  std::string login_server() const override { return login_server_; }

 private:
  std::shared_ptr<S> service_;
  std::string login_server_;
};

// An incoming call of this system, with the login address text its create
// info was given.
std::shared_ptr<incoming_call> make_incoming_call(std::shared_ptr<in::service> service);

struct add_incoming : basic<7005> {
  std::shared_ptr<incoming_call> call;
  settings values;
  media_info_list media;
};

// A call's handle the mixer has let go, posted back to the mixer's own queue.
// The reports the call made while it stopped are queued ahead of it and carry
// the handle's address: held until they have been handled, the handle keeps
// that address from going to a call added meanwhile, which those reports
// would otherwise be taken for.
struct handle_released : basic<7006> {
  std::shared_ptr<session_base> handle;
};

}  // namespace fsm::event::conf

// ---- The mixer ----

namespace mixer {

enum callback_code : int32_t {
  mixer_finished_code = 0,
  mixer_status_code = 1,
  mixer_session_released_code = 2,
};

struct service_create_info {
  int32_t own_thread = 1;
};

class system final : public kcl::sf::light_system {
 public:
  system(const service_create_info& info, kcl::smx::event_queue& queue);
  ~system() override;

  void add_incoming(const kmsdk::fsm::event::conf::add_incoming& e);
  // Answers a call's request for a connect acknowledgement; nothing for a
  // handle the mixer did not take.
  void connect_ack(const session_base* handle);
  // Stops an ended call and lets its handle (and its thread) go.
  void release_session(const session_base* handle);
  void stop_sessions();

  int32_t own_thread;
  std::vector<std::shared_ptr<session_base>> accepted;
  std::atomic<bool> finished{false};
};

class service final : public kcl::sf::service {
 public:
  using registration = kcl::sf::light_system::cbitem;

  explicit service(const service_create_info& info);
  ~service() override;

  bool pump_messages() override;
  void start();
  // Posts api::stop and waits until the mixer has finished; at once when it
  // already has (its completion is given only once).
  void stop();
  registration* register_callback(kcl::sf::callback_fn fn, void* context);
  void unregister_callback(const registration* item);

  system& mixer_system() const;
  bool finished() const;

 private:
  struct parts;
  std::unique_ptr<parts> parts_;
};

}  // namespace mixer

// ---- The conference ----

namespace conf {

// A fresh conference id: twelve random decimal digits, so that only a party
// told the id can join.
std::string new_conference_id();

struct service_create_info : session_create_info {
  service_create_info() {
    kind = 2;
    direction = 1;
  }
  int32_t local_number = 1;
  std::string local_third;
  std::string extra_text;
  bool logged_in = true;
  std::string conference_id = new_conference_id();

  std::string calling_party_id() const { return local_user; }
  std::string calling_party_display() const;
  std::string called_party_id() const { return remote_user; }
  std::string called_party_display() const { return remote_display.empty() ? remote_user : remote_display; }
};
using service_create_info_ptr = std::shared_ptr<service_create_info>;

// Builds the conference's outgoing sub-call from its create info: the
// handle, bound to a new outgoing service and reporting into `parent`.
using sub_call_factory =
    std::function<std::shared_ptr<session_base>(const service_create_info&, kcl::smx::event_queue* parent)>;

// The sub-call's create info: the conference's parties, settings, login
// address (`local_ip`) and NAT type, call kind 2; not the conference id. The
// conference waits on its sub-call while it is built, so the sub-call runs
// on a thread of its own.
std::shared_ptr<out::service_create_info> sub_call_info(const service_create_info& info);
// The real sub-call: an outgoing call over the system's call-session
// signalling.
std::shared_ptr<session_base> make_outgoing_sub_call(const service_create_info& info, kcl::smx::event_queue* parent);

class system final : public kcl::sf::system, public session_system {
 public:
  system(service_create_info_ptr info, kcl::smx::event_queue& queue);
  ~system() override;

  std::string peer_text() const override { return info->calling_party_id(); }
  int32_t first_query() const override { return 1; }
  int32_t second_query() const override { return 0; }
  // Statistics, the mixer stopped and left, api::stop to the sub-call.
  void stop() override;

  kcl::smx::event_queue& own_queue() { return session_system::queue; }
  // Passes a report (the sub-call's or the conference's own) to the parent.
  void pass_on(const kmsdk::fsm::event::notify_session_state& e);
  // The conference's own end report: state 10 with `end_kind`.
  void report_end(int32_t end_kind);
  template <class E>
  void post_to_sub_call(const E& e) {
    if (sub_call) sub_call->post(e);
  }
  void stop_mixer();
  void leave_mixer();
  static void on_mixer_event(int code, void* data, void* context);

  service_create_info_ptr info;
  std::shared_ptr<session_base> sub_call;
  std::shared_ptr<mixer::service> mixer;
  const mixer::service::registration* mixer_cookie = nullptr;
  bool stop_requested = false;
  bool sub_call_ended = false;
  // The sub-call has reported its end (10) or stop (11).
  bool sub_call_finished = false;
  bool end_reported = false;
  bool finish_posted = false;
};

class service final : public kcl::sf::service {
 public:
  explicit service(service_create_info_ptr info, sub_call_factory make_sub_call = make_outgoing_sub_call);
  ~service() override;

  bool pump_messages() override;
  void start();
  void stop();

  const std::string& conference_id() const { return conference_id_; }
  system& conference_system() const;

 private:
  void create_out_session(const sub_call_factory& make_sub_call);
  void create_mixer();

  struct parts;
  std::unique_ptr<parts> parts_;
  std::string conference_id_;
};

}  // namespace conf

using conference_session = conference_session_t<conf::service>;

}  // namespace kmsdk
