// The signalling system: what the machine acts on. It holds the registered
// callbacks, the notification callback (code 7 only), the login data the
// registration requests use, session timers, custom content types, the local
// IP address and the copy of the create info.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "st_protocol/st_protocol.h"
// (the framework header first: its events name parameters "system")
#include "kcl/sf/system.h"
#include "p2p/types.h"
#include "st_protocol/records.h"
#include "sip/message.h"

namespace st_protocol {

// The create info with owned texts.
struct create_info {
  int32_t thread = 0;
  int32_t major = 1;
  int32_t minor = 0;
  int32_t reserved = 0;
  bool detailed_log = false;
  std::string sip_domain;
  bool tcp_signalling = false;
  std::vector<std::string> custom_content_names;
  int32_t session_timer = 0;
  int32_t min_session_timer = 0;
  p2p::proxy_info proxy;
  tag_service_handle* callstat = nullptr;

  create_info() = default;
  explicit create_info(const tag_st_protocol_create_info& c);
};

class service;

class system : public kcl::sf::system {
 public:
  system(kcl::smx::event_queue& queue, const create_info& info);
  ~system() override;

  // Code 7 goes to the notification callback only; every other code to the
  // registered callbacks only.
  void report(int code, void* data);
  // False (and unchanged) when one is set already. A null `fn` clears the
  // callback set with the same context (its owner is going away); a clear
  // with another context changes nothing and gives false.
  bool set_notification_callback(st_protocol_callback fn, void* context);
  bool has_notification_callback() const;

  void set_local_ip(const std::string& ip);
  const std::string& local_ip() const { return local_ip_; }
  // Copies the domain when length + 1 <= size (zero-filling the rest), else
  // writes an empty text.
  void get_sip_domain(char* buffer, int size) const;
  void set_sip_stats(const std::string& text);

  const create_info& info() const { return info_; }
  int32_t session_timer() const { return session_timer_; }
  int32_t min_session_timer() const { return min_session_timer_; }
  const std::vector<std::string>& content_types() const { return content_types_; }

  login_info& login() { return login_; }
  sip::Message& stored_message(int index) { return stored_[index]; }

  void set_service(service* owner) { service_ = owner; }
  service* owner() const { return service_; }

 private:
  tag_service_handle* callstat_;
  login_info login_;
  sip::Message stored_[3];
  std::string local_ip_;
  // Set and cleared on the owner's thread, read on the machine's thread.
  mutable std::mutex notification_mutex_;
  st_protocol_callback notification_fn_ = nullptr;
  void* notification_context_ = nullptr;
  std::vector<std::string> content_types_;
  service* service_ = nullptr;
  create_info info_;
  int32_t session_timer_;
  int32_t min_session_timer_;
};

}  // namespace st_protocol
