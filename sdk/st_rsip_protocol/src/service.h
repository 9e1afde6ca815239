// The signalling service: the object behind the handle. It owns the queue,
// the machine (start -> ready -> final), the system, the SIP run loop and
// the three message utilities.
#pragma once

#include <memory>

#include "events.h"
#include "kcl/sf/service.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/smx/state_trace.h"
#include "runloop.h"
#include "system.h"
#include "utilities.h"

namespace st_protocol {

namespace fsm {

struct ready;
struct final;

using framework_events = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback>;

struct start {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<event::start, ready>,
                                            kcl::smx::transition<event::stop, final>>;
  using handled = framework_events;
  explicit start(system* s);
};

struct ready {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<event::stop, final>>;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    event::api_event, event::process_event>;
  ready(system* s, const event::start& e);
  void on_event(system* s, const event::api_event& e);
  void on_event(system* s, const event::process_event& e);
};

struct final {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    event::stop>;
  final(system* s, const event::stop& e);
  // A second stop completes at once instead of leaving its caller waiting.
  void on_event(system* s, const event::stop& e);
};

}  // namespace fsm

using machine = kcl::smx::state_machine_th<system, fsm::start>;

class service final : public kcl::sf::basic_service<system, machine> {
 public:
  explicit service(const tag_st_protocol_create_info& info);
  ~service() override;

  // Posts stop at the front and waits until the final state completes the system.
  void stop();

  const create_info& info() const { return info_; }
  const std::shared_ptr<st_protocol_rsip_runloop>& runloop() const { return runloop_; }
  st_protocol_rsip_reg_utl* reg_utl() const { return reg_utl_.get(); }
  st_protocol_rsip_sub_utl* sub_utl() const { return sub_utl_.get(); }
  st_protocol_rsip_sess_utl* sess_utl() const { return sess_utl_.get(); }
  void set_own_handle(tag_service_handle* h) { own_handle_ = h; }
  tag_service_handle* own_handle() const { return own_handle_; }

  // Posts a bound call (api_event) at the back; false when the queue is closed.
  bool post_call(std::function<void()> call);

  // Test seam: replaces the utilities (each registers itself with the run loop).
  void replace_utilities(std::unique_ptr<st_protocol_rsip_reg_utl> reg, std::unique_ptr<st_protocol_rsip_sub_utl> sub,
                         std::unique_ptr<st_protocol_rsip_sess_utl> sess);

 private:
  create_info info_;
  std::shared_ptr<st_protocol_rsip_runloop> runloop_;
  std::unique_ptr<st_protocol_rsip_reg_utl> reg_utl_;
  std::unique_ptr<st_protocol_rsip_sub_utl> sub_utl_;
  std::unique_ptr<st_protocol_rsip_sess_utl> sess_utl_;
  tag_service_handle* own_handle_ = nullptr;
};

// The live signalling service behind a handle, or null (logged).
service* from_handle(tag_service_handle* handle);

}  // namespace st_protocol
