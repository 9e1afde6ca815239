// The conference call's create info, system and service.
#include <cinttypes>
#include <ctime>
#include <random>

#include "conference/conference_states.h"
#include "kcl/kcl_callstat.h"
#include "kcl/log.h"

namespace kmsdk::conf {

namespace {

constexpr const char* kConfLog = "conf";

}  // namespace

// Twelve random decimal digits. The id may begin with zeros, so it has to stay text: read as a
// number it would lose them.
std::string new_conference_id() {
  std::random_device device;
  std::uniform_int_distribution<int> digit(0, 9);
  std::string id(12, '0');
  for (char& c : id) c = static_cast<char>('0' + digit(device));
  return id;
}

// The user name stands in for an empty display only when local_number is not 0. With local_number
// 0 and no display the result is empty.
std::string service_create_info::calling_party_display() const {
  if (local_number != 0 && local_display.empty()) return local_user;
  return local_display;
}

// ---- system ----

system::system(service_create_info_ptr created, kcl::smx::event_queue& q)
    : kcl::sf::system(q, "kmsdk", kConfLog), session_system(created, q), info(std::move(created)) {
  // The report handler holds this, so it must not be called after the system is gone. The const is
  // cast away because notify takes a plain void pointer.
  on_report = [this](int32_t code, const kcl::smx::event& e) {
    notify(static_cast<int>(code), const_cast<void*>(static_cast<const void*>(&e)));
  };
}

// Lets go of the mixer first and the sub-call second, an order the member declarations alone would
// not make visible.
system::~system() {
  kcl_log_info("kmsdk", kConfLog, "%s", "conf::kmsdk::conf::system::~system() enter");
  mixer.reset();
  sub_call.reset();
}

// May run more than once, since a stop that arrives in the final state calls it again. The mixer
// is stopped and left before the sub-call is told to stop.
void system::stop() {
  callstat_addstats(stats, 51, "CONF");
  callstat_addstats(stats, 53, "CALLER");
  callstat_addstats(stats, 54, info->calling_party_id().c_str());
  stop_mixer();
  leave_mixer();
  post_to_sub_call(kmsdk::fsm::event::api::stop());
}

void system::pass_on(const kmsdk::fsm::event::notify_session_state& e) {
  notify(static_cast<int>(cb_session_state),
         static_cast<void*>(const_cast<kmsdk::fsm::event::notify_session_state*>(&e)));
}

// Reports the end once; later calls return at the flag, so the first end_kind wins. end_time must
// be recorded before the call: a start of 1000 and an end of 1060 give a duration of 60.
void system::report_end(int32_t end_kind) {
  if (end_reported) return;
  end_reported = true;
  kmsdk::fsm::event::notify_session_state e;
  e.state = 10;
  e.end_kind = end_kind;
  e.duration = static_cast<int32_t>(end_time - start_time);
  e.peer_text = peer_text();
  e.extra_text = "";
  pass_on(e);
}

void system::stop_mixer() {
  if (mixer) mixer->stop();
}

// Clearing the cookie makes a second call harmless, which stop() relies on after a hangup has
// already left the mixer.
void system::leave_mixer() {
  if (mixer && mixer_cookie) {
    mixer->unregister_callback(mixer_cookie);
    mixer_cookie = nullptr;
  }
}

// The context is the system given at registration. Mixer reports are turned into events on the
// conference's own queue, so the state machine handles them in order with everything else and no
// state is changed here.
void system::on_mixer_event(int code, void*, void* context) {
  auto* self = static_cast<system*>(context);
  switch (code) {
    case mixer::mixer_finished_code:
      kcl_log_info("kmsdk", kConfLog, "%s", "on_mixer_event::mixer_finished_code");
      self->own_queue().post(kmsdk::fsm::event::conf::mixer_finished());
      return;
    case mixer::mixer_status_code:
      kcl_log_info("kmsdk", kConfLog, "%s", "on_mixer_event::mixer_status_code");
      self->own_queue().post(kmsdk::fsm::event::conf::mixer_status());
      return;
    case mixer::mixer_session_released_code:
      kcl_log_info("kmsdk", kConfLog, "%s", "on_mixer_event::mixer_session_released_code");
      return;
    default:
      return;
  }
}

// ---- service ----

struct service::parts {
  explicit parts(kcl::smx::event_queue& q) : machine(q) {}
  // Declared before the machine: destroyed after it, once its thread ended.
  std::unique_ptr<system> sys;
  fsm::machine machine;
};

// The machine needs its system before it starts, and the sub-call and mixer are made last, when
// the queue they report to is already served.
service::service(service_create_info_ptr info, sub_call_factory make_sub_call)
    : kcl::sf::service(info->own_thread ? 1 : 0, "kmsdk", kConfLog), conference_id_(info->conference_id) {
  parts_ = std::make_unique<parts>(queue_);
  // info is moved away here. The base class and conference_id_ have read it by then; later code
  // has to use the system's copy.
  parts_->sys = std::make_unique<system>(std::move(info), queue_);
  parts_->machine.set_system(parts_->sys.get());
  bind(parts_->sys.get(), &parts_->machine);
  parts_->machine.start(thread_flag);
  create_out_session(make_sub_call);
}

// The queue is closed before the system and machine go, and the signature is cleared last.
service::~service() {
  queue_.close();
  parts_.reset();
  signature = 0;
}

bool service::pump_messages() { return parts_->machine.process_events(); }

void service::start() { get_queue().post(kmsdk::fsm::event::api::start()); }

// Posts the stop and then waits until a state calls complete(). Every path that ends a stop
// therefore has to reach such a call.
void service::stop() {
  get_queue().post(kmsdk::fsm::event::api::stop());
  wait_for_completion(*parts_->sys, -1);
}

system& service::conference_system() const { return *parts_->sys; }

// Without a factory there is no sub-call and sub_call stays null, but the mixer is created all the
// same.
void service::create_out_session(const sub_call_factory& make_sub_call) {
  system& sys = *parts_->sys;
  if (make_sub_call) sys.sub_call = make_sub_call(*sys.info, &queue_);
  create_mixer();
}

void service::create_mixer() {
  system& sys = *parts_->sys;
  mixer::service_create_info mixer_info;
  mixer_info.own_thread = sys.info->own_thread ? 1 : 0;
  sys.mixer = std::make_shared<mixer::service>(mixer_info);
  // Registered before the mixer starts, so that no early report is missed. The cookie is kept for
  // leave_mixer.
  sys.mixer_cookie = sys.mixer->register_callback(&system::on_mixer_event, &sys);
  sys.mixer->start();
}

}  // namespace kmsdk::conf
