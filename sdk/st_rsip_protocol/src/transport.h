// The SIP transport over one connection of the connection engine: direct, or
// through a SOCKS v4, SOCKS v5 or HTTP CONNECT proxy. It presents itself to
// the stack as TCP at 127.0.0.1:5061 and writes every message to its single
// connection.
#pragma once

#include <memory>

#include "runloop.h"

namespace st_protocol {

std::unique_ptr<sip_transport> make_engine_transport(service* owner, const login_info& login, const p2p::proxy_info& proxy,
                                                     std::weak_ptr<st_protocol_rsip_runloop> runloop);

}  // namespace st_protocol
