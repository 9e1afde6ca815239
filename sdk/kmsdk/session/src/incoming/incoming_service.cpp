// The incoming call's service: its queue, its machine (started by the
// handle) and its system.
#include "incoming_states.h"

namespace kmsdk::in {

service::service(const service_create_info_ptr& created, const st_session::creator& create)
    : kcl::sf::service(created->own_thread ? 1 : 0, "kmsdk", "in"), info_(created) {
  info_->read_invitation();
  machine_ = std::make_unique<machine>(get_queue());
  system_ = std::make_unique<system>(info_, get_queue(), create);
  machine_->set_system(system_.get());
  // Binding comes last, once both objects exist; no state is created yet, as pump_messages() does
  // that.
  bind(system_.get(), machine_.get());
}

service::~service() {
  // The machine goes before the system because it and its states hold raw pointers to it: leaving
  // alerting, for one, still calls the system.
  get_queue().close();
  machine_.reset();
  system_.reset();
}

bool service::pump_messages() {
  // The initial state is created on the first pump, before any event is processed.
  if (!machine_->has_current_state()) machine_->create_initial_state();
  return machine_->process_events();
}

void service::start_own_thread() {
  if (started_ || thread_flag == 0) return;
  started_ = true;
  machine_->start_thread(thread_flag);
}

bool service::is_pstn() const { return info_->pstn; }

}  // namespace kmsdk::in
