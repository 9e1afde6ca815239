// The object one rm_network state machine acts on: everything one component
// (RTP or RTCP) of a stream knows (its channels, local and remote candidates,
// connection handler, the shared channel builder, the stream's profile and
// keep-alive), and the candidate operations: making the local component list
// from the engine's candidates and turning the peer's list into the remote
// candidates the engine connects to.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "kcl/sf/system.h"
#include "p2p/channel_factory.h"
#include "p2p/types.h"
#include "rm_network/c_types.h"
#include "rm_network/comp_info.h"
#include "rm_network/profile.h"

namespace rm_network {

class rtp_helper;
class connection_handler;

// Reads a C proxy record; a text of length 0 or with a null pointer becomes
// empty. Cannot fail.
p2p::proxy_info proxy_info_assign(const tag_rm_network_proxy& proxy);
// Reads a C stream profile field by field.
stream_profile profile_from(const tag_rm_network_stream_profile& profile);

// Its callbacks are fired from the machine's thread (codes 0 and 1) and from
// the connection's network thread (codes 2 and 3), so the list is the locked one.
class system : public kcl::sf::system {
 public:
  // A system with a default profile and no keep-alive.
  explicit system(kcl::smx::event_queue& queue);
  system(kcl::smx::event_queue& queue, const tag_rm_network_create_info& info);
  // Closes the builder and the handler.
  ~system() override;
  system(const system&) = delete;
  system& operator=(const system&) = delete;

  // Attaches the stream's shared builder and this system's component.
  void attach(std::shared_ptr<rtp_helper> shared, int comp);

  void on_start() {}
  void on_stop() {}

  // Local candidates in, component list out (its params are added to). Only
  // the first relay candidate of a system is ever published; its session
  // identifier goes out as "sid1" (RTP) or "sid2" (RTCP).
  void build_component_list(const p2p::P2PCEConnectInfoList* local, comp_info& out);
  // The peer's component list in; remote_candidates rebuilt. True when a
  // connect is needed (the list differs from the previous one, or the peer
  // gave no port).
  bool set_remote_component_list(const comp_info& remote, int tag);
  // One candidate text in, fields out; stops at the first missing field with
  // an error line. A text without any blank decodes nothing. Linear in the
  // text's length, never reads past its end (it comes from the peer).
  static void decode_component(ice_comp_info& out, const char* text);
  // Appends one remote candidate built from `candidate`.
  void add_component(p2p::P2PCEConnectInfoList& list, const ice_comp_info* candidate, p2p::P2PCEChannelType type,
                     p2p::RelayRequestType relay);
  // Writes a candidate's text (fields 1 to 9) for `component`.
  static std::string candidate_text(const p2p::P2PCEConnectInfo& candidate, int component, int code);

  // The handler is replaced on the machine's thread and read by senders on
  // their own threads.
  std::shared_ptr<connection_handler> current_handler() const;
  void set_handler(std::shared_ptr<connection_handler> h);

  tag_service_handle* statistics = nullptr;
  std::shared_ptr<rtp_helper> builder;
  int32_t component = ST_MEDIA_COMPONENT_RTP;
  p2p::P2PCEChannelList local_channels;
  p2p::P2PCEConnectInfoList local_candidates;
  p2p::P2PCEConnectInfoList remote_candidates;
  stream_profile profile;
  rm_network::keep_alive keep_alive;
  int32_t content_selector = 0;
  std::string session_id;
  std::string default_address;
  uint16_t default_port = 0;
  int32_t timeout_ms = 0;
  int32_t connect_tag = 0;
  bool use_ice = true;
  bool relay_owner = false;
  // Before the first change_conn_mode a tick only marks the keep-alive
  // pending (the owner always sets a mode before connecting).
  int32_t connection_mode = 0;
  // The last connect failed: the next connect is made even with the same list.
  bool connect_failed = false;
  // The channel factory of this component's connections (tests build fewer kinds).
  std::shared_ptr<p2p::P2PCEChannelFactory> channel_factory = p2p::P2PCEChannelFactory::standard();

 private:
  mutable std::mutex handler_lock_;
  std::shared_ptr<connection_handler> handler_;
};

// The system behind a live rm_network handle, or null (tests and diagnostics).
system* system_of(tag_service_handle* handle);

}  // namespace rm_network

// The channel builder's answers, posted to the service behind the handle.
bool rm_network_build_channel_ok(tag_service_handle* handle, const p2p::P2PCEChannelList& channels);
bool rm_network_build_channel_fail(tag_service_handle* handle, int code, const std::string& reason);
