// An outgoing call's service and handle. The service owns the call's queue,
// its per-call system and its machine; with a non-zero thread mode the
// machine runs on a thread of its own from construction on, with thread
// mode 0 it runs only when its owner pumps it. The handle binds to the
// service, forwards the call's reports to its parent's queue, starts the
// call and stops it.
#pragma once

#include <memory>

#include "kcl/sf/service.h"
#include "kmsdk/outgoing_states.h"
#include "kmsdk/outgoing_system.h"
#include "kmsdk/session.h"

namespace kmsdk::out {

class service final : public kcl::sf::basic_service<system, fsm::machine> {
 public:
  // Builds the system (and with it the call's signalling service through
  // `create`, the real one by default) and, for a non-zero thread mode,
  // starts the machine's thread.
  explicit service(service_create_info_ptr info, const st_session::creator& create = {});
  ~service() override;

  // Queues api::start behind every queued event.
  void start();
  bool is_pstn() const { return info_->call_kind == 0; }
  const service_create_info& create_info() const { return *info_; }

 private:
  service_create_info_ptr info_;
};

}  // namespace kmsdk::out

namespace kmsdk {

using outgoing_session = outgoing_session_t<out::service>;

}  // namespace kmsdk
