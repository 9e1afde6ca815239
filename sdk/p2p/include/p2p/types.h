// Value types of the connection engine. This first part holds what the
// sockets, the network manager and NAT detection need; the channel kinds,
// candidates and proxy settings join it beside them.
#pragma once

#include <cstdint>
#include <string>

namespace p2p {

// The text type of the engine's interfaces.
using P2PString = std::string;

// The NAT type that NAT detection finds.
enum P2PCENatType : int32_t {
  PNT_None = 0,
  PNT_FullCone = 1,
  PNT_RestrictedCone = 2,
  PNT_PortRestrictedCone = 3,
  PNT_Symmetric = 4,
  PNT_SymmetricFirewall = 5,
  PNT_Blocked = 6,
  PNT_Error = 7,
};

}  // namespace p2p
