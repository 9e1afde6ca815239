// The SDK's login through its own signalling and registration services: the
// registration port of the SDK system over the service owners. The login and
// the answer to a challenge carry the client's description (K-User-Agent);
// the answer carries the application's cookies (K-Cookie) before it.
#pragma once

#include <memory>
#include <string>

#include "kmsdk/sdk_system.h"
#include "kmsdk/signalling_wrappers.h"

namespace kmsdk {

class st_registration final : public registration_port {
 public:
  // Tests script the two services; empty makers make the real ones.
  struct makers {
    st_protocol_w::create_fn protocol;
    st_reg::create_fn registration;
  };

  st_registration(const settings& config, kcl::smx::event_queue& queue, tag_service_handle* callstat = nullptr,
                  makers m = {});
  ~st_registration() override;

  // Creates and starts the signalling service, then the registration service.
  void start() override;
  void login(const std::string& user, const std::string& login_id) override;
  void answer_challenge(const fsm::event::api::challenge_reply& reply) override;
  void logout() override;
  // Stops and releases both services.
  void stop() override;

  tag_service_handle* protocol_handle() const { return protocol_ ? protocol_->handle() : nullptr; }
  tag_service_handle* registration_handle() const { return reg_ ? reg_->handle() : nullptr; }

 private:
  const settings& config_;
  kcl::smx::event_queue& queue_;
  tag_service_handle* callstat_;
  makers makers_;
  std::unique_ptr<st_protocol_w> protocol_;
  std::unique_ptr<st_reg> reg_;
};

// The program's own parts of a new system: the registration over its
// signalling services and the session table.
void compose_system(system& s);

}  // namespace kmsdk
