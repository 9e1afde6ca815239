/*
 * Turns the caller's create record into owned settings and carries reports from the signalling
 * code to the registered callbacks. The constructor keeps a copy of the settings and derives the
 * session timers and content types from it once. Each report then takes one of two ways, chosen by
 * its code: the single notification slot or the framework's notify. The slot is shared between
 * threads under notification_mutex_, while the local IP address is set without a lock.
 */
#include "system.h"

#include <cstring>

#include "events.h"
#include "kcl/callstat.h"
#include "kcl/log.h"
#include "sip/adaptations.h"

namespace st_protocol {

// Texts are copied into strings, so the record's own buffers need not outlive this call.
create_info::create_info(const tag_st_protocol_create_info& c)
    : thread(c.thread),
      major(c.major),
      minor(c.minor),
      reserved(c.reserved),
      detailed_log(c.detailed_log != 0),
      sip_domain(text_of(c.sip_domain)),
      tcp_signalling(c.tcp_signalling != 0),
      session_timer(c.session_timer),
      min_session_timer(c.min_session_timer),
      callstat(c.callstat) {
  const auto* names = static_cast<const tag_pod_string*>(c.custom_content_names.items);
  // With a null array the count is ignored and the list stays empty.
  if (names) {
    for (uint32_t i = 0; i < c.custom_content_names.count; ++i) custom_content_names.push_back(text_of(names[i]));
  }
  proxy.type = c.proxy.type;
  proxy.address = text_of(c.proxy.address);
  proxy.port = c.proxy.port;
  proxy.user = text_of(c.proxy.user);
  proxy.password = text_of(c.proxy.password);
}

system::system(kcl::smx::event_queue& queue, const create_info& info)
    : kcl::sf::system(queue, kCategory, kLogName),
      callstat_(info.callstat),
      info_(info),
      session_timer_(info.session_timer),
      min_session_timer_(info.min_session_timer) {
  kcl_log_info(kCategory, kLogName, "%s", "st_rsip_protocol system ctor");
  sip::install_stack_log();
  // A negative timer replaces both values: -1 with a minimum of 30 gives 90 and 90. Zero and above
  // stay as given. info_ keeps the original numbers, so use the getters for the values in force.
  if (session_timer_ < 0) {
    session_timer_ = 90;
    min_session_timer_ = 90;
  }
  for (const auto& name : info_.custom_content_names) content_types_.push_back("application/" + name);
}

system::~system() { kcl_log_info(kCategory, kLogName, "%s", "st_rsip_protocol system dtor..."); }

void system::report(int code, void* data) {
  if (code == st_protocol_register_incoming_session) {
    st_protocol_callback fn;
    void* context;
    {
      std::lock_guard lock(notification_mutex_);
      fn = notification_fn_;
      context = notification_context_;
    }
    // Called after the lock is released: the mutex is not recursive, so a callback that sets or
    // clears the slot would otherwise block itself.
    if (fn) fn(code, data, context);
    return;
  }
  notify(code, data);
}

bool system::set_notification_callback(st_protocol_callback fn, void* context) {
  std::lock_guard lock(notification_mutex_);
  if (!fn) {
    // Clearing an empty slot gives false too.
    if (!notification_fn_ || notification_context_ != context) return false;
    notification_fn_ = nullptr;
    notification_context_ = nullptr;
    return true;
  }
  if (notification_fn_) return false;
  notification_fn_ = fn;
  notification_context_ = context;
  return true;
}

bool system::has_notification_callback() const {
  std::lock_guard lock(notification_mutex_);
  return notification_fn_ != nullptr;
}

// The transport posts this call to the service instead of making it on its network thread.
void system::set_local_ip(const std::string& ip) {
  kcl_log_info(kCategory, "st_protocol::system::set_local_ip", "local ip=[%s]", ip.c_str());
  local_ip_ = ip;
}

void system::get_sip_domain(char* buffer, int size) const {
  if (!buffer || size <= 0) return;
  const std::string& domain = info_.sip_domain;
  std::memset(buffer, 0, static_cast<size_t>(size));
  // With size 12, a domain of 11 characters fits with its ending zero, while one of 12 leaves the
  // buffer empty instead of cut short.
  if (domain.size() + 1 <= static_cast<size_t>(size)) std::memcpy(buffer, domain.data(), domain.size());
}

void system::set_sip_stats(const std::string& text) { callstat_replacestats(callstat_, 701, text.c_str()); }

}  // namespace st_protocol
