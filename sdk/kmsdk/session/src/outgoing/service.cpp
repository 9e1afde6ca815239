// The outgoing call's service: its queue, system and machine.
#include "kcl/log.h"
#include "kmsdk/outgoing_session.h"

namespace kmsdk::out {

service::service(service_create_info_ptr info, const st_session::creator& create)
    : kcl::sf::basic_service<kmsdk::out::system, fsm::machine>(info->own_thread ? 1 : 0, 1, "kmsdk", "out"), info_(info) {
  install(std::make_unique<kmsdk::out::system>(std::move(info), get_queue(), create));
  // With thread mode 0 nothing runs until the owner pumps the service.
  if (thread_flag != 0) basic_service::start();
}

service::~service() = default;

void service::start() { get_queue().post(kmsdk::fsm::event::api::start()); }

}  // namespace kmsdk::out
