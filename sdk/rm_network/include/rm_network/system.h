// The object one rm_network state machine acts on: everything one component
// (RTP or RTCP) of a stream knows about its candidates, and the operations on
// them: making the local component list from the engine's candidates and
// turning the peer's list into the remote candidates the engine connects to.
#pragma once

#include <cstdint>
#include <string>

#include "p2p/types.h"
#include "rm_network/comp_info.h"

namespace rm_network {

class system {
 public:
  system() = default;
  virtual ~system() = default;
  system(const system&) = delete;
  system& operator=(const system&) = delete;

  // Local candidates in, component list out (its params are added to). Only
  // the first relay candidate of a system is ever published; its session
  // identifier goes out as "sid1" (RTP) or "sid2" (RTCP).
  void build_component_list(const p2p::P2PCEConnectInfoList* local, comp_info& out);
  // The peer's component list in; remote_candidates rebuilt. True when a
  // connect is needed (the list differs from the previous one, or the peer
  // gave no port).
  bool set_remote_component_list(const comp_info& remote, int tag);
  // One candidate text in, fields out; stops at the first missing field with
  // an error line. A text without any blank decodes nothing. Bounded by the
  // text's length (it comes from the peer).
  static void decode_component(ice_comp_info& out, const char* text);
  // Appends one remote candidate built from `candidate`.
  void add_component(p2p::P2PCEConnectInfoList& list, const ice_comp_info* candidate, p2p::P2PCEChannelType type,
                     p2p::RelayRequestType relay);

  // Writes a candidate's text (fields 1 to 9) for `component`.
  static std::string candidate_text(const p2p::P2PCEConnectInfo& candidate, int component, int code);

  int32_t component = ST_MEDIA_COMPONENT_RTP;
  bool is_callee = false;  // this side's role, from the stream's profile
  p2p::P2PCEConnectInfoList local_candidates;
  p2p::P2PCEConnectInfoList remote_candidates;
  std::string session_id;
  std::string default_address;
  uint16_t default_port = 0;
  int32_t connect_tag = 0;
  bool use_ice = true;
  bool relay_owner = false;
};

}  // namespace rm_network
