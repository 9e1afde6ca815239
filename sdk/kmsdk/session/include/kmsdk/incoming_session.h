// An incoming call as the SDK system holds it: the create information built
// from the peer's invitation, the call's service (its queue, its machine on a
// thread of its own, and the per-call system the machine acts on), and the
// handle the application is given.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kcl/extension_helper.h"
#include "kcl/sf/service.h"
#include "kmsdk/connection.h"
#include "kmsdk/session.h"
#include "kmsdk/session_system.h"
#include "kmsdk/st_session_adapter.h"

namespace kmsdk::in {

struct party {
  int32_t kind = 1;  // 1 a computer, 0 a phone-network number
  std::string id;
  std::string display_name;
};

// What registration learnt of the invitation. Filled once when the call
// arrives and read-only afterwards, except for the call's ringtone path.
struct service_create_info : session_create_info {
  service_create_info() {
    kind = 0;
    direction = 0;
    own_thread = true;
    nat_type = 7;
  }

  // Sets the PSTN flag and the conference id from the second header set and
  // the four party texts of the base from the caller and the callee (the
  // service does it when it is made).
  void read_invitation();

  // The caller's id when its display name is empty, else the display name;
  // a phone caller named "anonymous" (any letter case) has no name.
  std::string caller_name() const;
  // Empty for such an anonymous phone caller.
  std::string caller_display_name() const;
  bool anonymous_caller() const;

  party caller;
  party callee;
  void* invitation = nullptr;  // the signalling layer's session of the invitation
  media_connection_list offer;
  korvi_extension_helper params;   // the invitation's custom contents
  korvi_extension_helper headers;  // the invitation's extension headers
  std::string token;               // "K-Token"
  std::string server_info;         // "K-Server-Info"
  std::string peer_user_agent;     // "K-Peer-User-Agent"
  bool pstn = false;
  std::string conf_id;
  bool has_conf_id = false;
  uint8_t refresher = 0;          // passed through to call-session signalling
  uint32_t refresh_interval = 0;  // passed through to call-session signalling
  std::string ringtone_path;      // set by api::set_session_ringtone
};
using service_create_info_ptr = std::shared_ptr<service_create_info>;

class system;
class machine;

// The call's service. Its machine starts only when the handle starts it:
// until then events wait in the queue and nobody takes them.
class service final : public kcl::sf::service {
 public:
  // Completes the create info from the invitation (read_invitation) and
  // builds the call's system, which starts its signalling service; `create`
  // makes that service (the default creator is st_session_create).
  explicit service(const service_create_info_ptr& info, const st_session::creator& create = {});
  ~service() override;

  // Builds the initial state when there is none, then runs the queue once.
  bool pump_messages() override;

  // Starts the machine on a thread of its own (thread mode non-zero); once.
  void start_own_thread();
  // True once the machine has been started: only then does a stop have
  // anybody to take it.
  bool machine_started() const { return started_; }
  bool is_pstn() const;

  system* call_system() const { return system_.get(); }
  const service_create_info_ptr& create_info() const { return info_; }

 private:
  service_create_info_ptr info_;
  std::unique_ptr<machine> machine_;
  std::unique_ptr<system> system_;
  bool started_ = false;
};

}  // namespace kmsdk::in

namespace kmsdk {

using incoming_session = incoming_session_t<in::service>;

}  // namespace kmsdk
