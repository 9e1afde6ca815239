// An incoming call of this system as a conference takes it.
#include "kmsdk/conference.h"
#include "kmsdk/incoming_session.h"

namespace kmsdk::fsm::event::conf {

std::shared_ptr<incoming_call> make_incoming_call(std::shared_ptr<in::service> service) {
  std::string login = service && service->create_info() ? service->create_info()->local_ip : std::string();
  return std::make_shared<incoming_call_t<in::service>>(std::move(service), std::move(login));
}

}  // namespace kmsdk::fsm::event::conf
