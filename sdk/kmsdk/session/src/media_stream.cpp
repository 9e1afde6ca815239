/*
 * Runs one media line of a call: it builds the line's RTP and RTCP network services and settles
 * mode and address with the peer. Each service is wrapped in an object that owns its handle and
 * passes the C callback back to the stream. Packets go straight to the read methods, while status
 * reports are copied into events and posted. Updates from the peer choose the mode, reconnect the
 * services and are kept in negotiated, which later updates are compared with. The services must be
 * created before discovery or connecting has any effect, because empty ones are skipped.
 */
#include "kmsdk/media_stream.h"

#include <cstdlib>

#include "kcl/exception.h"
#include "kcl/log.h"
#include "kmsdk/events.h"
#include "kmsdk/settings.h"

namespace kmsdk {
namespace {

namespace rmnet = fsm::event::rmnet;

// The C description of a peer entry; points into `peer`.
tag_rm_network_peer_info peer_info_of(const media_connection_info& peer, korvi_extension_helper& params) {
  tag_rm_network_peer_info info{};
  info.tag = 1;
  info.text = kcl::to_pod(peer.address);
  info.port = peer.port;
  params.export_list(info.params);
  return info;
}

// A line without an address to send to: the null address 0.0.0.0 (the
// older hold), none, or no port.
bool at_null_address(const media_connection_info& peer) {
  // Any one of the three is enough: a real address with port 0 still counts as a hold.
  return peer.port == 0 || peer.address.empty() || peer.address == "0.0.0.0";
}

}  // namespace

rm_network_w::rm_network_w(tag_service_handle* handle, handler on_report)
    : handle_(handle), on_report_(std::move(on_report)) {
  // The wrapper takes over the handle, and a null one raises before anything is registered.
  if (!handle_) KCL_RAISE("kmsdk", "kmsdk::rm_network_w::rm_network_w()", "%s", "unable to create the service");
  registration_ = rm_network_register_callback(handle_, &trampoline, this);
  if (!registration_) {
    // A constructor that raises gets no destructor call, so the handle has to be released here or
    // it would leak.
    rm_network_release(handle_);
    KCL_RAISE("kmsdk", "kmsdk::rm_network_w::rm_network_w()", "%s", "unable to register the service callback");
  }
}

rm_network_w::~rm_network_w() {
  kcl_log_info("kmsdk", "kmsdk::generic_service<T>::~generic_service()", "%s", "enter");
  // The registered context is this object, so the callback is removed before the handle goes and
  // before on_report_ is destroyed.
  if (registration_) rm_network_unregister_callback(handle_, registration_);
  rm_network_release(handle_);
  kcl_log_info("kmsdk", "kmsdk::generic_service<T>::~generic_service()", "%s", "exit");
}

// Bridges the C callback to the handler: context is the this pointer given at registration, so the
// wrapper must not move or die while registered.
void rm_network_w::trampoline(int code, void* data, void* context) {
  static_cast<rm_network_w*>(context)->on_report_(code, data);
}

media_stream::media_stream(kcl::smx::event_queue& q, const stream_allocation_info& alloc, int32_t priority)
    : allocation(alloc), thread_priority(priority), queue(q) {
  const int32_t kind = connection_media_type();
  rcv_codecs.media_kind = kind;
  send_codecs.media_kind = kind;
  // Without media the direction counts as -1, and -1 becomes mode 3. Any other converted direction
  // is taken as the starting mode.
  const int32_t m = allocation.media ? media_direction_to_connection_direction(allocation.media->direction) : -1;
  mode = m == -1 ? 3 : m;
}

// The handlers given to the services hold a plain this pointer, so the services are stopped and
// dropped before the stream's members go.
media_stream::~media_stream() { destroy_rm_network(); }

int32_t media_stream::connection_media_type() const {
  return media_type_to_connection_type(allocation.media ? allocation.media->media_type : 0);
}

// Fills the creation record from the allocation, creates both services in one call and starts
// them. RTP is required and its absence raises; RTCP is optional, and a line without it goes on
// with rtcp_service empty.
void media_stream::create_rm_network(bool caller, int32_t) {
  const settings* s = allocation.session_settings;
  tag_rm_network_create_info info{};
  info.thread_flag = 1;
  tag_rm_network_stream_profile& p = info.profile;
  p.local.ice_version = allocation.old_peer ? 0 : 1;
  p.remote.ice_version = allocation.old_peer ? 0 : 1;
  // The two callee flags mirror each other: for the caller local is 0 and remote is 1, for the
  // called side local is 1 and remote is 0.
  p.local.is_callee = caller ? 0 : 1;
  p.remote.is_callee = caller ? 1 : 0;
  p.local.relay_token = kcl::to_pod(allocation.token);
  p.local.nat_type = allocation.nat_type;
  p.relay_address = kcl::to_pod(allocation.relay);
  p.relay_port = allocation.relay_port;
  p.stun_address = kcl::to_pod(allocation.stun);
  p.stun_port = allocation.stun_port;
  p.local_address = kcl::to_pod(allocation.local_ip);
  p.channel_mode = allocation.force_relay ? 0 : 2;
  // Without session settings the proxy fields keep their zero values from the initialiser.
  if (s) {
    p.proxy.type = s->proxy.type;
    p.proxy.address = kcl::to_pod(s->proxy.ip);
    p.proxy.port = static_cast<uint32_t>(s->proxy.port);
    p.proxy.user = kcl::to_pod(s->proxy.user);
    p.proxy.password = kcl::to_pod(s->proxy.password);
  }
  const int32_t kind = connection_media_type();
  // Kinds 0 and 1 pass through unchanged and every other kind is sent as 3, so kind 2 gives 3.
  info.content_selector = kind == 0 || kind == 1 ? kind : 3;
  info.statistics = allocation.stats;
  // The record holds only a pointer to these bytes; static storage keeps that pointer good after
  // this method returns.
  static const char keep_alive[12] = {};
  info.keep_alive_message = {sizeof keep_alive, keep_alive};
  info.keep_alive_interval_ms = 25000;

  tag_rm_network_handles* handles = rm_network_create(&info);
  tag_service_handle* rtp = handles ? handles->rtp : nullptr;
  tag_service_handle* rtcp = handles ? handles->rtcp : nullptr;
  // Both handles have been read out by now, and freeing before the check below keeps the block
  // from leaking when that check raises.
  std::free(handles);  // the block of handles is the caller's
  if (!rtp) KCL_RAISE("kmsdk", "kmsdk::media_stream::create_rm_network()", "%s", "Unable to create RTP service");
  // Makes the handler for one component; the captured flag is how on_network_report tells RTCP
  // reports from RTP ones.
  auto route = [this](bool is_rtcp) {
    return [this, is_rtcp](int code, void* data) { on_network_report(is_rtcp, code, data); };
  };
  rtp_service = std::make_shared<rm_network_w>(rtp, route(false));
  // The wrapper's constructor has registered the callback, so the service starts only when its
  // reports have somewhere to go.
  rm_network_start(rtp_service->handle());
  if (rtcp) {
    rtcp_service = std::make_shared<rm_network_w>(rtcp, route(true));
    rm_network_start(rtcp_service->handle());
  }
}

// Stops each service while its callback is still registered, then drops the wrapper, which
// unregisters and releases. The pointers are left empty, so a second call, such as the one from
// the destructor, does nothing.
void media_stream::destroy_rm_network() {
  if (rtcp_service) {
    rm_network_stop(rtcp_service->handle());
    rtcp_service.reset();
  }
  if (rtp_service) {
    rm_network_stop(rtp_service->handle());
    rtp_service.reset();
  }
}

// Code 3 is a packet and is handled at once on the calling thread. Codes 0 to 2 are status
// records, which are turned into events, and other codes are ignored.
void media_stream::on_network_report(bool rtcp, int code, void* data) {
  if (code == 3) {
    const auto* packet = static_cast<const tag_pod_string*>(data);
    const std::string_view bytes = packet ? kcl::to_view(*packet) : std::string_view();
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // The top two bits of an RTP or RTCP packet hold the protocol version, which is 2. A first
    // byte of 0x80 gives 2 and is counted; 0x00 gives 0 and is not, though it is still passed on
    // to the read method. Relaxed order is enough because the total is only compared with an
    // earlier total.
    if (!bytes.empty() && (p[0] >> 6) == 2) packets_heard.fetch_add(1, std::memory_order_relaxed);
    if (rtcp) {
      on_read_rtcp_data(bytes.size(), p);
    } else {
      on_read_rtp_data(bytes.size(), p);
    }
    return;
  }
  // Each status record below is read through data, so a report without one is dropped. Packets
  // have already returned and may come with null, which is read as zero bytes.
  if (!data) return;
  // A report that races the stream's last release is dropped; no report
  // holds a reference of its own (post_report).
  if (weak_from_this().expired()) return;
  switch (code) {
    case 0: {
      const auto& c = *static_cast<const tag_rm_network_connection_info*>(data);
      rmnet::connection_info e;
      // Here remote marks the RTCP component, not the peer's side. The handler in initiate_session
      // negates it to get its RTP flag.
      e.remote = rtcp;
      e.info.result = c.status;
      // The text is copied into the event, which must not depend on the service's record once the
      // callback has returned.
      e.info.address = std::string(kcl::to_view(c.text));
      e.info.port = c.port;
      e.info.params.import_list(c.params);
      post_report(std::move(e));
      return;
    }
    case 1: {
      const auto& c = *static_cast<const tag_rm_network_connection_status*>(data);
      rmnet::connection_status e;
      e.remote = rtcp;
      e.status = c.code;
      e.detail = c.tag;
      e.text = std::string(kcl::to_view(c.reason));
      post_report(std::move(e));
      return;
    }
    case 2: {
      const auto& c = *static_cast<const tag_rm_network_channel_status*>(data);
      // Only the RTP component's transport counts, once it is connected
      // over a known channel.
      if (rtcp || !c.connected || c.channel == 0) return;
      rmnet::comp_status e;
      e.remote = rtcp;
      // After the filter above, status carries a non-zero channel number, and remote is false.
      e.status = c.channel;
      post_report(std::move(e));
      return;
    }
    default:
      return;
  }
}

// Sends the same peer description to both components; build chooses between building a channel and
// connecting to the peer.
void media_stream::connect_services(const media_connection_info& peer, bool build, int timeout_ms) {
  korvi_extension_helper params(peer.params);
  tag_rm_network_peer_info info = peer_info_of(peer, params);
  for (const auto& svc : {rtp_service, rtcp_service}) {
    if (!svc) continue;
    if (build) {
      rm_network_build_channel(svc->handle(), &info, timeout_ms);
    } else {
      rm_network_connect(svc->handle(), &info, timeout_ms);
    }
  }
}

// With a peer, its description is kept as the negotiated one before the channels are built towards
// it. Without one, the channels are built with no peer, and negotiated is left as it was.
void media_stream::start_local_discovery(const media_connection_info* peer, int timeout_ms) {
  if (peer) {
    negotiated = *peer;
    connect_services(*peer, true, timeout_ms);
    return;
  }
  for (const auto& svc : {rtp_service, rtcp_service}) {
    if (svc) rm_network_build_channel(svc->handle(), nullptr, timeout_ms);
  }
}

media_connection_info_ptr media_stream::get_local_connection_info() {
  auto info = std::make_shared<media_connection_info>(connection_media_type());
  info->codecs = rcv_codecs;
  if (rcv_codecs.codecs.empty()) {
    kcl_log_info("kmsdk", "virtual kmsdk::media_connection_info kmsdk::media_stream::get_local_connection_info()", "%s",
                 "empty rcv codec list");
  }
  // A line that plays what the peer's hold sends offers its own direction.
  info->mode = stream_direction_to_connection_direction(mode_after_hold != -1 ? mode_after_hold : mode);
  // One description covers both components: the RTCP parameters are appended to the RTP ones, but
  // address and port come from RTP alone. Until RTP has reported, RTCP information is left out
  // too.
  if (rtp_info) {
    info->params = rtp_info->params;
    if (rtcp_info) info->params.append(rtcp_info->params);
    info->address = rtp_info->address;
    info->port = rtp_info->port;
  }
  info->ptime = ptime;
  info->max_ptime = max_ptime;
  return info;
}

void media_stream::update_stream_media(const media_info_ptr& media) {
  // A running line is stopped under its old media and started under the new. A held or unstarted
  // line only stores the media, for a later start to use.
  if (started && !held) {
    stop_media();
    allocation.media = media;
    start_media();
  } else {
    allocation.media = media;
  }
}

// Combines both sides' modes; anything outside 0 to 3, such as -1, is read as 3. The table is not
// symmetric: peer 1 with own 2 gives 3, but peer 2 with own 1 gives 1. A peer at 3 leaves the own
// mode as it is.
int32_t media_stream::negotiate_mode(int32_t e, int32_t b) {
  // Rows: the peer's mode 0-3; columns: own mode 0-3 (unset as 3).
  static const int32_t table[4][4] = {{0, 3, 0, 0}, {3, 1, 3, 1}, {3, 1, 2, 3}, {0, 1, 2, 3}};
  const int row = e >= 0 && e <= 3 ? e : 3;
  const int col = b >= 0 && b <= 3 ? b : 3;
  return table[row][col];
}

int32_t media_stream::mode_with(const media_connection_info& peer) const {
  // The own side is read from the allocated media and not from mode, so a mode narrowed by an
  // earlier update does not limit the next one.
  const int32_t own = allocation.media ? media_direction_to_connection_direction(allocation.media->direction) : -1;
  return allocation.standard_peer ? standard_connection_mode(peer.mode, own) : negotiate_mode(peer.mode, own);
}

// Applies the peer's new description to the line. False means that no entry of this line's media
// type was found; connected has been cleared even then, but mode and negotiated are unchanged.
bool media_stream::update_media(const session_update_info& update) {
  connected = false;
  media_connection_info probe(connection_media_type());
  media_connection_info_ptr peer = find_connection_info(update, probe);
  if (!peer || peer->media_type != probe.media_type) return false;
  const int32_t next = mode_with(*peer);
  if (rtp_service) rm_network_change_conn_mode(rtp_service->handle(), next);
  const settings* s = allocation.session_settings;
  // A standard agent's line at the null address (a hold) keeps the address
  // it has: nothing is ever sent to the null address.
  const bool keeps_address = allocation.standard_peer && at_null_address(*peer);
  if (!keeps_address) connect_services(*peer, false, s ? s->p2p_connect_timeout : 0);
  mode = next;
  // The assignment below replaces the whole description, so the old address and port are saved
  // first. If port 4000 was agreed and a hold arrives with port 0, the codecs and mode of the hold
  // are stored but the port stays 4000.
  const std::string address = negotiated.address;
  const uint16_t port = negotiated.port;
  negotiated = *peer;
  if (keeps_address) {
    negotiated.address = address;
    negotiated.port = port;
  }
  return true;
}

// Reconnects when only the peer's address has moved. Unlike update_media it leaves mode, connected
// and the rest of negotiated alone, and true means that a reconnect was asked for.
bool media_stream::follow_peer_address(const session_update_info& update) {
  // A copy of the program connects by its candidates, which its updates
  // keep: only a standard agent's plain address moves the line.
  if (!allocation.standard_peer || negotiated.port == 0) return false;
  const media_connection_info probe(connection_media_type());
  media_connection_info_ptr peer = find_connection_info(update, probe);
  if (!peer || peer->media_type != probe.media_type) return false;
  if (at_null_address(*peer)) return false;
  // An unchanged address ends here, so a repeated description does not reconnect the line.
  if (peer->address == negotiated.address && peer->port == negotiated.port) return false;
  kcl_log_info("kmsdk", "bool kmsdk::media_stream::follow_peer_address(const kmsdk::session_update_info&)",
               "the peer's media moved: type=[%d], from=[%s:%d], to=[%s:%d]", probe.media_type,
               negotiated.address.c_str(), negotiated.port, peer->address.c_str(), peer->port);
  const settings* s = allocation.session_settings;
  connect_services(*peer, false, s ? s->p2p_connect_timeout : 0);
  negotiated.address = peer->address;
  negotiated.port = peer->port;
  return true;
}

custom_stream::custom_stream(kcl::smx::event_queue& q, const stream_allocation_info& alloc, int32_t priority)
    : media_stream(q, alloc, priority) {
  // The cast gives null both for absent media and for media of another type; the codec entry then
  // has payload type 0.
  const auto* custom = dynamic_cast<const custom_media_info*>(alloc.media.get());
  st_custom_codec_info entry{};
  entry.payload_type = custom ? custom->payload_type : 0;
  auto codec = std::make_shared<kmsdk::custom_codec>(entry);
  rcv_codecs.codecs.push_back(codec);
}

}  // namespace kmsdk
