#include "transport.h"

namespace st_protocol {

std::unique_ptr<sip_transport> make_engine_transport(service*, const login_info&, const p2p::proxy_info&,
                                                     std::weak_ptr<st_protocol_rsip_runloop>) {
  return nullptr;
}

}  // namespace st_protocol
