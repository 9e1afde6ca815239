/*
 * Converts the C records given at creation into C++ profiles and holds the state of one component,
 * RTP or RTCP. Texts are copied, so the caller's record may go once creation returns. Each system
 * gets the shared builder through attach after construction, while the connection handler can be
 * swapped at run time under its own lock. Destruction closes the builder first, then the handler.
 */
#include "rm_network/system.h"

#include "rm_network/builder.h"

namespace rm_network {
namespace {

std::string text_of(const tag_pod_string& s) { return std::string(kcl::to_view(s)); }

peer_profile peer_from(const tag_rm_network_peer_profile& p) {
  peer_profile out;
  out.ice_version_ = static_cast<p2p::P2PCEIceVersion>(p.ice_version);
  // Only the low byte counts, so 1 means callee but 256 does not.
  out.is_callee_ = (p.is_callee & 0xFF) != 0;
  out.relay_token_ = text_of(p.relay_token);
  out.nat_type_ = static_cast<p2p::P2PCENatType>(p.nat_type);
  return out;
}

}  // namespace

p2p::proxy_info proxy_info_assign(const tag_rm_network_proxy& proxy) {
  p2p::proxy_info out;
  out.type = proxy.type;
  out.address = text_of(proxy.address);
  out.port = static_cast<uint16_t>(proxy.port & 0xFFFF);
  out.user = text_of(proxy.user);
  out.password = text_of(proxy.password);
  return out;
}

stream_profile profile_from(const tag_rm_network_stream_profile& p) {
  stream_profile out;
  out.local_profile_ = peer_from(p.local);
  out.remote_profile_ = peer_from(p.remote);
  out.host_.relay_vip_ = text_of(p.relay_address);
  out.host_.relay_port_ = static_cast<uint16_t>(p.relay_port & 0xFFFF);
  out.host_.stun_vip_ = text_of(p.stun_address);
  out.host_.stun_port_ = static_cast<uint16_t>(p.stun_port & 0xFFFF);
  out.host_.local_ip_ = text_of(p.local_address);
  out.host_.channel_mode_ = p.channel_mode;
  out.proxy_ = proxy_info_assign(p.proxy);
  return out;
}

system::system(kcl::smx::event_queue& queue) : kcl::sf::system(queue, "rm_network", "rm_network_context") {}

system::system(kcl::smx::event_queue& queue, const tag_rm_network_create_info& info) : system(queue) {
  profile = profile_from(info.profile);
  keep_alive.message = text_of(info.keep_alive_message);
  keep_alive.interval_ms = info.keep_alive_interval_ms;
  content_selector = info.content_selector;
  statistics = info.statistics;
}

system::~system() {
  // The builder stays null when creation failed before attach. The other component may hold the
  // same builder, so it is closed explicitly instead of waiting for the last reference to go.
  if (builder) {
    builder->close();
    builder.reset();
  }
  if (auto h = current_handler()) {
    h->close();
    set_handler(nullptr);
  }
}

void system::attach(std::shared_ptr<rtp_helper> shared, int comp) {
  builder = std::move(shared);
  component = comp;
}

// Hands out a shared reference, so rm_network_send can use the handler without holding the lock.
std::shared_ptr<connection_handler> system::current_handler() const {
  std::lock_guard lock(handler_lock_);
  return handler_;
}

void system::set_handler(std::shared_ptr<connection_handler> h) {
  std::shared_ptr<connection_handler> old;
  {
    std::lock_guard lock(handler_lock_);
    old = std::move(handler_);
    handler_ = std::move(h);
  }
  // The old handler (and its connection) ends outside the lock.
}

}  // namespace rm_network
