/*
 * Keeps one subscription on a signalling service and drives it through a state machine fed by an
 * event queue. Requests go out through system, whose methods the state constructors call on entry.
 * Answers come back through st_sub_protocol_callback_fn, which checks them against a process-wide
 * registry and posts them as events. attach_protocol has to succeed before the machine subscribes,
 * because subscribe and handle_unsubscribe use the handles it stores.
 */
#include "machine.h"

#include <algorithm>
#include <cinttypes>
#include <mutex>
#include <vector>

#include "kcl/sf/service.h"
#include "st_protocol/records.h"

namespace st_acctinfo {

namespace {

constexpr int kUnsubscribeTimerMs = 500;

// The process-wide pairs (service handle, subscription) that tie signalling
// reports to live services.
class subscription_registry {
 public:
  void add(tag_service_handle* service, void* subscription) {
    std::lock_guard lock(mutex_);
    pairs_.emplace_back(service, subscription);
  }
  // Erases the first match only, which is enough because attach_protocol refuses a service that
  // already has a pair. An unknown service changes nothing.
  void remove(tag_service_handle* service) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(pairs_.begin(), pairs_.end(), [&](const auto& p) { return p.first == service; });
    if (it != pairs_.end()) pairs_.erase(it);
  }
  // Leaves subscription untouched when it returns false, so callers set it to null beforehand.
  bool find(tag_service_handle* service, void*& subscription) const {
    std::lock_guard lock(mutex_);
    for (const auto& p : pairs_) {
      if (p.first == service) {
        subscription = p.second;
        return true;
      }
    }
    return false;
  }

 private:
  mutable std::recursive_mutex mutex_;
  std::vector<std::pair<tag_service_handle*, void*>> pairs_;
};

// Built on first use; the language makes that initialisation thread-safe.
subscription_registry& registry() {
  static subscription_registry instance;
  return instance;
}

void entry_line(const char* state, const kcl::smx::event& e) { kcl_log_info(kCategory, kLogName, "%s: %s", state, e.name()); }

}  // namespace

system::system(kcl::smx::event_queue& queue, st_reg::signalling& protocol)
    : kcl::sf::system(queue, kCategory, kLogName), protocol_(protocol) {}

system::~system() { unsubscribe_timer_.reset(); }

bool system::attach_protocol(tag_service_handle* protocol, tag_service_handle* own, const std::string& package,
                             int32_t expires) {
  st_subscribe_params params;
  params.event = st_protocol::view_of(package);
  params.expires = expires;
  void* existing = nullptr;
  // The lookup is a duplicate check: a service that already has a pair cannot attach again until
  // detach_protocol removes it.
  if (!protocol || !own || registry().find(own, existing)) {
    kcl_log_error(kCategory, kLogName, "system::attach_protocol INVALID Parameters <%" PRIxPTR ">",
                  reinterpret_cast<uintptr_t>(own));
    return false;
  }
  subscription_handle_ = protocol_.create_subscription(protocol, &params);
  if (!subscription_handle_) {
    kcl_log_error(kCategory, kLogName, "system::attach_protocol Could not Create Subscription <%" PRIxPTR ">",
                  reinterpret_cast<uintptr_t>(own));
    return false;
  }
  // The pair goes in before the callback is registered, because the callback drops reports for a
  // service it cannot find here.
  registry().add(own, subscription_handle_);
  protocol_callback_ = protocol_.register_callback(protocol, st_sub_protocol_callback_fn, own);
  if (!protocol_callback_) {
    kcl_log_error(kCategory, kLogName, "system::attach_protocol Could not register Callback <%" PRIxPTR ">",
                  reinterpret_cast<uintptr_t>(own));
    // Undo both earlier steps, so that a later attach is not refused as a duplicate.
    registry().remove(own);
    protocol_.destroy_subscription(protocol, subscription_handle_);
    subscription_handle_ = nullptr;
    return false;
  }
  // Stored only on success: after a failed first attach service_handle_ is still null, and
  // detach_protocol stops at its check.
  service_handle_ = own;
  protocol_handle_ = protocol;
  return true;
}

// A second call finds no pair, logs the error and returns without releasing anything twice.
void system::detach_protocol() {
  void* subscription = nullptr;
  if (!service_handle_ || !registry().find(service_handle_, subscription)) {
    kcl_log_error(kCategory, kLogName, "detach_protocol INVALID Session <%" PRIxPTR ">",
                  reinterpret_cast<uintptr_t>(service_handle_));
    return;
  }
  // The callback goes before the subscription it reports on.
  protocol_.unregister_callback(protocol_handle_, protocol_callback_);
  protocol_.destroy_subscription(protocol_handle_, subscription_handle_);
  registry().remove(service_handle_);
  protocol_callback_ = nullptr;
}

bool system::subscribe() { return protocol_.subscribe(protocol_handle_, subscription_handle_); }

void system::handle_unsubscribe() {
  if (!protocol_.unsubscribe(protocol_handle_, subscription_handle_)) {
    kcl_log_error(kCategory, kLogName, "%s", "handle_unsubscribe UNSUCCESSFUL");
    // Posted as if the answer had come, so that the machine still reaches state_unsubscribed and
    // the stop completes.
    queue().post(fsm::event::ev_unsubscribe_ok());
    return;
  }
  // A signalling service that no longer answers must not hold a stop for ever.
  tag_service_handle* target = service_handle_;
  // The timer posts the same event as a real answer, by service handle. Whichever comes first
  // moves the machine on; a later one falls to the empty on_any_event of state_unsubscribed.
  unsubscribe_timer_ = std::make_unique<kcl::sys::timer>(
      kUnsubscribeTimerMs, [target] { kcl::sf::post_event<fsm::event::ev_unsubscribe_ok>(target); }, false);
}

void system::report_notification(const fsm::event::ev_notification& e) {
  rmp::custom_params custom;
  custom.contents = e.contents;
  custom.headers = e.headers;
  // Lives on this stack frame, so the pointer given to the owner is valid only until notify
  // returns.
  st_custom_params out;
  custom.to_custom_params(out);
  notify(static_cast<int>(st_acctinfo_notification), static_cast<void*>(&out));
}

void system::report_lost() {
  st_acctinfo_failure_info info;
  notify(static_cast<int>(st_acctinfo_subscription_lost), static_cast<void*>(&info));
}

void st_sub_protocol_callback_fn(int code, void* data, void* context) {
  kcl_log_info(kCategory, kLogName, "st_sub_protocol_callback_fn [code =%d, ctx =%" PRIxPTR "]", code,
               reinterpret_cast<uintptr_t>(context));
  // Must precede the table lookup below, which relies on the codes being consecutive and in the
  // table's order: st_protocol_subscribe_ok gives index 0, st_protocol_unsubscribe_ok index 3.
  if (code < st_protocol_subscribe_ok || code > st_protocol_unsubscribe_ok) return;
  static const char* const names[] = {"st_protocol_subscribe_ok", "st_protocol_subscribe_fail",
                                      "st_protocol_subscribe_notification", "st_protocol_unsubscribe_ok"};
  kcl_log_info(kCategory, kLogName, "%s", names[code - st_protocol_subscribe_ok]);
  auto* own = static_cast<tag_service_handle*>(context);
  void* subscription = nullptr;
  if (!data || !registry().find(own, subscription)) return;
  const auto& report = *static_cast<const st_subscription_report*>(data);
  // Skips reports about other subscriptions.
  if (report.subscription != subscription) return;
  kcl::sf::service* s = kcl::sf::service::from_handle(own);
  if (!s) return;
  switch (code) {
    case st_protocol_subscribe_ok: s->get_queue().post(fsm::event::ev_subscribe_ok()); break;
    case st_protocol_subscribe_fail: s->get_queue().post(fsm::event::ev_subscribe_fail()); break;
    // The body and headers travel in the event, since the owner is told only when state_ready is
    // entered.
    case st_protocol_subscribe_notification: {
      fsm::event::ev_notification e;
      e.contents = korvi_extension_helper(report.custom.contents);
      e.headers = korvi_extension_helper(report.custom.headers);
      s->get_queue().post(e);
      break;
    }
    default: s->get_queue().post(fsm::event::ev_unsubscribe_ok()); break;
  }
}

namespace fsm {

state_idle::state_idle(system* s) : trace(kCategory, kLogName, "state_idle", s) {}


state_subscribing::state_subscribing(system* s, const ev::start& e)
    : trace(kCategory, kLogName, "state_subscribing", s, e) {
  entry_line("state_subscribing", e);
  if (!s->subscribe()) {
    kcl_log_error(kCategory, kLogName, "state_subscribing UNSUCCESSFUL: %s", e.name());
    // The refusal goes through the queue like one from the signalling service, and leads to
    // state_unsubscribed, which reports code 1.
    s->queue().post(ev::ev_subscribe_fail());
  }
}

state_notification_pending::state_notification_pending(system* s, const ev::ev_subscribe_ok& e)
    : trace(kCategory, kLogName, "state_notification_pending", s, e) {
  entry_line("state_notification_pending", e);
}

// Entered anew for each further notification, because the table maps ev_notification from this
// state to itself; that is how later ones reach the owner too.
state_ready::state_ready(system* s, const ev::ev_notification& e) : trace(kCategory, kLogName, "state_ready", s, e) {
  entry_line("state_ready", e);
  s->report_notification(e);
}

state_unsubscribing::state_unsubscribing(system* s, const ev::stop& e)
    : trace(kCategory, kLogName, "state_unsubscribing", s, e) {
  entry_line("state_unsubscribing", e);
  // Set before unsubscribing, because state_unsubscribed calls complete() on ev_unsubscribe_ok
  // only when this flag is set.
  s->set_stop_requested();
  s->handle_unsubscribe();
}

// Reports the loss but does not complete the service: that waits for a stop, which re-enters this
// state through the constructor taking ev::stop.
state_unsubscribed::state_unsubscribed(system* s, const ev::ev_subscribe_fail& e)
    : trace(kCategory, kLogName, "state_unsubscribed", s, e) {
  entry_line("state_unsubscribed", e);
  s->report_lost();
}

state_unsubscribed::state_unsubscribed(system* s, const ev::ev_unsubscribe_ok& e)
    : trace(kCategory, kLogName, "state_unsubscribed", s, e) {
  entry_line("state_unsubscribed", e);
  s->stop_unsubscribe_timer();
  if (s->stop_requested()) s->complete();
}

// Reached by a stop with no answer to wait for: from state_idle, after a lost subscription, or by
// a second stop during state_unsubscribing, which cuts the wait short. Resetting the timer does
// nothing if none was started.
state_unsubscribed::state_unsubscribed(system* s, const ev::stop& e)
    : trace(kCategory, kLogName, "state_unsubscribed", s, e) {
  entry_line("state_unsubscribed", e);
  s->stop_unsubscribe_timer();
  s->complete();
}

}  // namespace fsm
}  // namespace st_acctinfo
