// The preferences that point the SDK at local servers: kamailio (the SDK's
// login and the call server) on 127.0.0.1 at `proxy_port`, stund at
// `stun_server` ("address:port") and the relay double's TCP port.
#pragma once

#include <cstdint>
#include <string>

#include "fnd/user_defaults.h"

namespace kmsdkc {

inline void write_server_preferences(uint16_t proxy_port, const std::string& stun_server, int relay_port) {
  const std::string loopback = "127.0.0.1";
  auto& prefs = fnd::UserDefaults::standard();
  prefs.set("CsUserSipDomain", fnd::Value(loopback));
  prefs.set("CsServerPortStr", fnd::Value(std::to_string(proxy_port)));
  prefs.set("CsServerPrefPort", fnd::Value(static_cast<int>(proxy_port)));
  prefs.set("LoginPinholeDuration", fnd::Value(240));
  prefs.set("CsPinholeServer", fnd::Value(loopback));
  prefs.set("CsStunServer", fnd::Value(stun_server));
  prefs.set("CsBwServer", fnd::Value(loopback));
  prefs.set("CsTurnServer", fnd::Value(loopback));
  prefs.set("CsTurnServerPort", fnd::Value(relay_port));
  // The relay's port as the media connections try it (their port list).
  prefs.set("CsTurnPortStr", fnd::Value(std::to_string(relay_port)));
  prefs.set("CsTurnPort", fnd::Value(relay_port));
  prefs.set("CsReloginTimeCap", fnd::Value(0));
  prefs.synchronize();
}

}  // namespace kmsdkc
