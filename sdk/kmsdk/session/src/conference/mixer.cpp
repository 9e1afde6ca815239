// The conference mixer: its system, machine and service.
#include <algorithm>
#include <cinttypes>

#include "conference/mixer_states.h"
#include "kcl/log.h"

namespace kmsdk::mixer {

namespace {

// Tag shared by the log lines of the states and the service's name, so both show up together in
// the log.
constexpr const char* kMixerLog = "mixer";

// Turns a pointer into an integer of the same width, as the PRIxPTR format of the log lines needs;
// the pointer is not followed.
uintptr_t mixer_address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

}  // namespace

// ---- system ----

system::system(const service_create_info& info, kcl::smx::event_queue& q)
    : kcl::sf::light_system(q, "kmsdk", "*"), own_thread(info.own_thread) {
  kcl_log_info("kmsdk", "kmsdk::mixer::system::system(kmsdk::mixer::service_create_info&, kcl::smx::event_queue&)",
               "%s", "created");
}

system::~system() {
  kcl_log_info("kmsdk", "virtual kmsdk::mixer::system::~system()", "%s", "exit");
  // After a regular stop the list is already empty, because the entry to st_final swaps it out.
  // Any handles still here are only let go, not stopped.
  accepted.clear();
}

// Binds the call to the mixer's own queue, starts it and then posts its setup in the order it is
// to be handled: settings, media, acknowledgement, accept. Accepting comes last so that the call
// is answered with its settings and media already in place. An event without a call is ignored.
void system::add_incoming(const kmsdk::fsm::event::conf::add_incoming& e) {
  namespace ev = kmsdk::fsm::event;
  if (!e.call) return;
  std::shared_ptr<session_base> handle = e.call->bind(&queue());
  handle->start();
  // The event is const, so the login server goes into a copy. An empty login keeps the turn_server
  // that came with the values.
  settings copy = e.values;
  const std::string login = e.call->login_server();
  if (!login.empty()) copy.turn_server = login;
  handle->post(ev::update_settings(copy));
  // One set_media is posted for each entry, then a single update_media after them all. Two entries
  // give set, set, update; an empty list posts neither kind.
  if (!e.media.empty()) {
    for (const media_info_ptr& m : e.media) {
      ev::api::set_media set;
      set.enable = 1;
      set.media = m;
      handle->post(set);
    }
    handle->post(ev::api::update_media(2));
  }
  // From here on the mixer owns a reference, and connect_ack and release_session can find the
  // call. Both ignore a handle that is not in this list.
  accepted.push_back(handle);
  handle->post(ev::api::incoming_ack());
  handle->post(ev::api::accept_incoming());
}

// The notification carries a bare pointer, which is only compared with the listed handles and not
// followed. A call that was released in the meantime is not found, and nothing is posted.
void system::connect_ack(const session_base* handle) {
  auto it = std::find_if(accepted.begin(), accepted.end(), [&](const auto& h) { return h.get() == handle; });
  if (it == accepted.end()) return;
  kmsdk::fsm::event::api::connect_ack ack;
  ack.session = it->get();
  ack.flag = 0;
  (*it)->post(ack);
}

// Ends a call that reported its end. The handle moves from the list into an event on the mixer's
// own queue, so the mixer's reference lasts until that event is handled instead of vanishing in
// the middle of the call's own notification.
void system::release_session(const session_base* handle) {
  auto it = std::find_if(accepted.begin(), accepted.end(), [&](const auto& h) { return h.get() == handle; });
  if (it == accepted.end()) return;
  kmsdk::fsm::event::conf::handle_released released;
  released.handle = *it;
  // Erased before the stop, so a second end report for the same call, say state 11 after state 10,
  // finds nothing and is dropped.
  accepted.erase(it);
  released.handle->stop();
  queue().post(released);
}

void system::stop_sessions() {
  // Stopping a call runs on this thread; take the list first so that nothing
  // a stop does can change it under the loop.
  std::vector<std::shared_ptr<session_base>> taken;
  taken.swap(accepted);
  for (const auto& h : taken) h->stop();
}

// ---- machine ----

namespace fsm {

st_start::st_start(system* s) : trace("kmsdk", kMixerLog, "start", s) {}

st_ready::st_ready(system* s, const mev::api::start&) : trace("kmsdk", kMixerLog, "ready", s) {}

// State 5 is answered with a connect acknowledgement, 10 and 11 both release the call, and other
// states are only logged.
void st_ready::on_event(system* s, const mev::notify_session_state& e) {
  switch (e.state) {
    case 5:
      kcl_log_info("kmsdk", kMixerLog, "%s", "MixerService - NotifySession [kmsdk_request_connect_ack]");
      s->connect_ack(e.session);
      return;
    case 10:
    case 11:
      kcl_log_info("kmsdk", kMixerLog, "MixerService - NotifySession session ended, State=%d, Ctx=%" PRIxPTR, e.state,
                   mixer_address(e.session));
      s->release_session(e.session);
      return;
    default:
      kcl_log_info("kmsdk", kMixerLog, "MixerService - NotifySession State=%d, Ctx=%" PRIxPTR, e.state,
                   mixer_address(e.session));
  }
}

void st_ready::on_event(system* s, const mev::conf::add_incoming& e) { s->add_incoming(e); }

// The handle goes with the event once it has been handled.
void st_ready::on_event(system*, const mev::conf::handle_released&) {}

// The order matters: the calls are stopped first, then finished is set, then the owner is told,
// and complete comes last. Whoever is woken by the completion thus already sees finished as true
// and all taken calls stopped.
st_final::st_final(system* s, const mev::api::stop&) : trace("kmsdk", kMixerLog, "final", s) {
  s->stop_sessions();
  s->finished.store(true);
  s->notify(static_cast<int>(mixer_finished_code), static_cast<void*>(nullptr));
  s->complete();
}

// A release posted by st_ready just before the stop may arrive here; handling it keeps it out of
// the log of unexpected events.
void st_final::on_event(system*, const mev::conf::handle_released&) {}

void st_final::on_any_event(system*, const kcl::smx::event& e) {
  kcl_log_info("kmsdk", kMixerLog, "unexpected event id=[%s]", e.name());
}

}  // namespace fsm

// ---- service ----

struct service::parts {
  // The machine only gets the queue here; the service's constructor hands it the system before
  // starting it.
  explicit parts(kcl::smx::event_queue& q) : machine(q) {}
  // Declared before the machine: destroyed after it, once its thread ended.
  std::unique_ptr<system> sys;
  fsm::machine machine;
};

// The system must exist and be set before the machine starts, because the entry actions of the
// states receive it and may run at once on the new thread.
service::service(const service_create_info& info) : kcl::sf::service(1, "kmsdk", kMixerLog) {
  parts_ = std::make_unique<parts>(queue_);
  parts_->sys = std::make_unique<system>(info, queue_);
  parts_->machine.set_system(parts_->sys.get());
  bind(parts_->sys.get(), &parts_->machine);
  // The conference waits on the mixer (its stop and registrations), so the
  // mixer always runs on a thread of its own.
  parts_->machine.start(1);
}

service::~service() {
  // The queue is closed first and outlives the parts, since both the machine and the system were
  // built on it.
  queue_.close();
  parts_.reset();  // the machine's thread ends, then the system goes
  signature = 0;
}

bool service::pump_messages() { return parts_->machine.process_events(); }

void service::start() { get_queue().post(kmsdk::fsm::event::api::start()); }

// Blocks until st_final completes, and returns at once when that has already happened. It must not
// be called on the mixer's own thread, which is the one that has to handle the stop.
void service::stop() {
  if (finished()) return;
  get_queue().post(kmsdk::fsm::event::api::stop());
  wait_for_completion(*parts_->sys, -1);
}

service::registration* service::register_callback(kcl::sf::callback_fn fn, void* context) {
  return kcl::sf::register_callback(handle(), fn, context);
}

void service::unregister_callback(const registration* item) { kcl::sf::unregister_callback(handle(), item); }

system& service::mixer_system() const { return *parts_->sys; }

bool service::finished() const { return parts_->sys->finished.load(); }

}  // namespace kmsdk::mixer
