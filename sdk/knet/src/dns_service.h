// The lookup service: its system, events, states and service class.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "kcl/sf/complete_event.h"
#include "kcl/sf/events.h"
#include "kcl/sf/service.h"
#include "kcl/sf/system.h"
#include "kcl/smx/state_machine_th.h"
#include "kcl/sys/thread.h"
#include "knet/dns.h"

namespace knet::dns {

inline constexpr const char* kCategory = "knet_dns";
inline constexpr const char* kLogName = "knet_dns";

namespace fsm::event {

struct start : kcl::smx::event {
  static constexpr int id = 2;
  start() : kcl::smx::event(kCategory, kLogName, "start", true), completion(std::make_shared<kcl::sf::complete_event>()) {}
  kcl::sf::complete_event_ptr completion;
};

struct resolution_completed : kcl::smx::event {
  static constexpr int id = 3;
  resolution_completed(int c, std::shared_ptr<host_info> h, std::shared_ptr<error_info> e)
      : kcl::smx::event(kCategory, kLogName, "resolution_completed", true), code(c), host(std::move(h)), error(std::move(e)) {}
  int code;  // 0 resolved, 1 failed
  std::shared_ptr<host_info> host;
  std::shared_ptr<error_info> error;
};

struct stop : kcl::smx::event {
  static constexpr int id = 4;
  stop() : kcl::smx::event(kCategory, kLogName, "stop", true), completion(std::make_shared<kcl::sf::complete_event>()) {}
  kcl::sf::complete_event_ptr completion;
};

}  // namespace fsm::event

// What a lookup's states act on. Touched only on the machine thread, except
// `lookup_held` (read by release) and the lookup thread's read of the request.
class system : public kcl::sf::light_system {
 public:
  system(kcl::smx::event_queue& queue, const tag_knet_dns_create_info& info);
  ~system() override;

  // resolve's entry: starts the lookup thread.
  void start_lookup();
  // Joins the finished lookup thread and signals the lookup's completion.
  void finish_lookup();
  // Calls the registered callbacks with the answer.
  void notify_result(const fsm::event::resolution_completed& e);

  bool holds_lookup() const { return lookup_held_.load(); }
  kcl::sf::complete_event& lookup_done() { return lookup_done_; }

 private:
  void thread_proc();

  std::string host_;
  std::unique_ptr<kcl::sys::thread_functor> lookup_;
  std::atomic<bool> lookup_held_{false};
  kcl::sf::complete_event lookup_done_;
};

namespace fsm {

struct resolve;
struct final_state;

using registration_events = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback>;

struct start_state {
  kcl::smx::state_trace trace;
  // A stop before start completes at once instead of leaving its caller waiting.
  using transitions = kcl::smx::transitions<kcl::smx::transition<event::start, resolve>,
                                            kcl::smx::transition<event::stop, final_state>>;
  using handled = registration_events;
  explicit start_state(system* s) : trace(kCategory, kLogName, "start", s) {}
};

struct resolve {
  kcl::smx::state_trace trace;
  using transitions = kcl::smx::transitions<kcl::smx::transition<event::stop, final_state>>;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    event::resolution_completed>;
  resolve(system* s, const event::start& e);
  void on_event(system* s, const event::resolution_completed& e);
};

struct final_state {
  kcl::smx::state_trace trace;
  using handled = kcl::smx::handles<kcl::sf::event::register_callback, kcl::sf::event::unregister_callback,
                                    event::resolution_completed>;
  final_state(system* s, const event::stop& e);
  void on_event(system* s, const event::resolution_completed& e);
};

}  // namespace fsm

using machine = kcl::smx::state_machine_th<system, fsm::start_state, kcl::smx::propagate_exception_proc,
                                           kcl::smx::ignore_unexpected_events>;

class service final : public kcl::sf::basic_service<system, machine> {
 public:
  explicit service(const tag_knet_dns_create_info& info);
};

}  // namespace knet::dns
