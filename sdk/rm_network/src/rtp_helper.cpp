// The stream channel builder: relay allocation and the channel lists of both
// components.
#include "rm_network/builder.h"
#include "common.h"

#include "kcl/log.h"
#include "kcl/settings.h"
#include "rm_network/network_config.h"
#include "rm_network/rm_network.h"

namespace rm_network {
namespace {

// These strings are the function names that kcl_log_info and kcl_log_error receive with each line.
// They are plain text and don't follow a renamed method or a changed signature by themselves.
constexpr const char* kHelperCtorFn =
    "rtp_helper::rtp_helper(tag_service_handle*, tag_service_handle*, const rm_network::stream_profile&)";
constexpr const char* kRtpFn = "void rtp_helper::buildRtp(unsigned int, bool)";
constexpr const char* kRtcpFn = "void rtp_helper::buildRtcp(unsigned int, bool)";
constexpr const char* kHelperBuildFn = "void rtp_helper::build(unsigned int, bool)";
constexpr const char* kRefreshFn = "void rtp_helper::refresh_relay_address()";
constexpr const char* kHelperInfoFn = "virtual void rtp_helper::onLocalConnectInfo(int, const P2PCEConnectInfoList*)";
constexpr const char* kListsFn = "void rtp_helper::build_lists(bool)";
constexpr const char* kResultFn = "void rtp_helper::processResult()";

// The value starts at 0 and 0 is also passed to read_int, so relay use is forced only when the
// section holds a nonzero ForceRelay. The constructor tests for nonzero, so 1 and 2 mean the same.
int force_relay_setting() {
  kcl::settings::section section;
  kcl::settings::open_section(section, "CallService");
  int value = 0;
  kcl::settings::read_int(section, "ForceRelay", value, 0);
  kcl::settings::close_section(section);
  return value;
}

// Posts into the services through the C interface.
class posting_sink : public rtp_helper::sink {
 public:
  void build_ok(tag_service_handle* service, const p2p::P2PCEChannelList& channels) override {
    rm_network_build_channel_ok(service, channels);
  }
  void build_fail(tag_service_handle* service, int code, const std::string& reason) override {
    rm_network_build_channel_fail(service, code, reason);
  }
};

void log_peer(const char* name, const peer_profile& p) {
  kcl_log_info(kCategory, kHelperCtorFn, "%s ice_version_=%d, is_callee_=%d, relay_token_=%s, nat_type_=%d", name,
               static_cast<int>(p.ice_version_), p.is_callee_ ? 1 : 0, masked(p.relay_token_),
               static_cast<int>(p.nat_type_));
}

}  // namespace

// The helper works on its own copy of the profile: refresh_relay_address and onLocalConnectInfo
// later change the relay address and channel mode in that copy, not in the caller's. Without a
// sink of the caller's, answers are posted to the two services as events.
rtp_helper::rtp_helper(tag_service_handle* rtp, tag_service_handle* rtcp, const stream_profile& profile,
                       std::shared_ptr<sink> answers, std::shared_ptr<p2p::P2PCEChannelFactory> factory)
    : rtp_service_(rtp),
      rtcp_service_(rtcp),
      profile_(profile),
      proxy_(profile.proxy_),
      sink_(answers ? std::move(answers) : std::make_shared<posting_sink>()),
      factory_(std::move(factory)) {
  const auto& host = profile_.host_;
  kcl_log_info(kCategory, kHelperCtorFn, "HostProfile relay_vip_=%s:%d, stun_vip_=%s:%d, local_ip_=%s",
               host.relay_vip_.c_str(), host.relay_port_, host.stun_vip_.c_str(), host.stun_port_,
               host.local_ip_.c_str());
  log_peer("local_profile_", profile_.local_profile_);
  log_peer("remote_profile_", profile_.remote_profile_);
  // The setting is read once per helper, so a change made during a call counts only for helpers
  // created afterwards.
  force_relay_ = force_relay_setting() != 0;
  // With the relay as the only channel the callee must hold a relay session
  // of its own: a relay entry that asks for no allocation yields no local
  // candidate, and the stream would have no address to offer at all.
  const bool relay_only = force_relay_ || profile_.host_.channel_mode_ == p2p::kChannelModeRelay;
  // A caller allocates; a callee does so only without ICE or with the relay as its only channel.
  // For example, a callee with ICE and a mode other than relay starts with false here, yet
  // buildRtp or build still turns it on when the remote end has no ICE. Nothing turns it off
  // again.
  allocate_relay_ =
      !profile_.local_profile_.is_callee_ || profile_.local_profile_.ice_version_ == p2p::PIV_NoIce || relay_only;
  kcl_log_info(kCategory, kHelperCtorFn, "callee=%d, remote ice=%d, allocate relay=%d",
               profile_.local_profile_.is_callee_ ? 1 : 0, static_cast<int>(profile_.local_profile_.ice_version_),
               allocate_relay_ ? 1 : 0);
  // Credentials never reach the log.
  kcl_log_info(kCategory, kHelperCtorFn, "proxy-type=%d, ip=%s, port=%d, user=%s, password=%s", proxy_.type,
               proxy_.address.c_str(), proxy_.port, proxy_.user.c_str(), masked(proxy_.password));
  if (force_relay_) {
    kcl_log_info(kCategory, kHelperCtorFn, "Forcing to use only relay");
    profile_.host_.channel_mode_ = p2p::kChannelModeRelay;
  }
}

rtp_helper::~rtp_helper() { rtp_helper::close(); }

// Both component systems share this helper, so the first one destroyed ends building for both.
// With handles and pending flags cleared under the lock, a late relay result finds nobody to
// answer. A second call finds no connection and does nothing more.
void rtp_helper::close() {
  std::shared_ptr<p2p::P2PCEConnection> connection;
  {
    hold h(lock_);
    rtp_service_ = rtcp_service_ = multiplexed_service_ = nullptr;
    rtp_detected_ = rtcp_detected_ = false;
    // The move leaves relay_connection_ null, which is how buildRtp notices that the helper was
    // closed between its two locked sections.
    connection = std::move(relay_connection_);
  }
  // Closed outside the lock: its network thread may be waiting for it.
  if (connection) connection->close();
}

// Callers hold lock_, since this rewrites profile_.host_.
void rtp_helper::refresh_relay_address() {
  // The lookup needs the old host while relay_vip_ is itself passed on to receive the answer, so
  // the key is a separate copy.
  const std::string host = profile_.host_.relay_vip_;
  network_config::instance().get_relay_address(host, profile_.host_.relay_vip_, profile_.host_.relay_port_);
  kcl_log_info(kCategory, kRefreshFn, "HostProfile updated relay ip=%s port=%d", profile_.host_.relay_vip_.c_str(),
               profile_.host_.relay_port_);
}

// Runs in locked steps with the engine calls between them: record the request, swap in a new
// connection, fill in the relay channel, then start the allocation. The answer normally comes
// later through onLocalConnectInfo; only the paths without an allocation answer from here.
void rtp_helper::buildRtp(unsigned int timeout_ms, bool remote_ice) {
  std::shared_ptr<p2p::P2PCEConnection> connection;
  {
    hold h(lock_);
    // A pending RTCP request means the address was already refreshed for this round. Looking it up
    // again could give the two components different relays.
    if (!rtcp_detected_) refresh_relay_address();
    kcl_log_info(kCategory, kRtpFn, "timeout=%d, remote_ice=%d", static_cast<int>(timeout_ms), remote_ice ? 1 : 0);
    if (!remote_ice) allocate_relay_ = true;
    kcl_log_info(kCategory, kRtpFn, "rtp_detected_=%d, rtcp_detected_=%d", rtp_detected_ ? 1 : 0,
                 rtcp_detected_ ? 1 : 0);
    // A request is still pending, so no second allocation is started. process_result answers now
    // if detection has ended; otherwise the running allocation answers later.
    if (rtp_detected_) {
      kcl_log_info(kCategory, kRtpFn, "relay detection over; report results for handle=%p",
                   static_cast<void*>(rtp_service_));
      process_result();
      return;
    }
    rtp_detected_ = true;
    if (!allocate_relay_) {
      kcl_log_info(kCategory, kRtpFn, "not the relay owner; skip allocation of relay ports");
      // With nothing to wait for, detection counts as finished at once. Both components get the
      // relay server's own address and port as their TCP address, and the UDP fields stay as they
      // were.
      detected_ = true;
      relay_.rtp_tcp_host = relay_.rtcp_tcp_host = profile_.host_.relay_vip_;
      relay_.rtp_tcp_port = relay_.rtcp_tcp_port = profile_.host_.relay_port_;
      build_lists(false);
      process_result();
      return;
    }
    // After the swap the member holds the new connection and the local variable the previous one,
    // if there was one, ready to be closed once the lock is released.
    connection = std::make_shared<p2p::P2PCEConnection>();
    std::swap(connection, relay_connection_);
  }
  // The connection replaced is closed outside the lock.
  if (connection) connection->close();
  std::shared_ptr<p2p::P2PCEConnection> fresh;
  p2p::P2PCEChannel channel;
  {
    hold h(lock_);
    // The lock was free while the old connection closed, so close() may have run. Going on would
    // start an allocation that nobody ends.
    if (!relay_connection_) return;  // closed meanwhile
    fresh = relay_connection_;
    channel.type = p2p::PCT_RelayTcp;
    channel.serverHost = profile_.host_.relay_vip_;
    channel.serverPort = profile_.host_.relay_port_;
    channel.relayRequestType = p2p::kRelayRequestTcpTcp;
    channel.relayToken = profile_.local_profile_.relay_token_;
    channel.proxy = proxy_;
  }
  // The engine takes its network manager's lock, and its network thread
  // calls back into this helper under that lock: never call it with ours held.
  bool ok = true;
  // The callback is set before init and start so that an early result has a receiver. The
  // connection gets a plain pointer to this helper, which is why the destructor goes through
  // close() before the members disappear.
  fresh->setCallback(this);
  fresh->init({channel}, ok, factory_);
  fresh->startLocalConnectInfo(whole_seconds(timeout_ms), ok);
  if (!ok) {
    hold h(lock_);
    if (relay_connection_ != fresh) return;  // closed or replaced meanwhile
    kcl_log_error(kCategory, kRtpFn, "initConnection failed; report error results");
    detected_ = true;
    process_result();
  }
}

// Starts no allocation of its own: RTCP shares the result of the RTP request. If detection has
// already ended the answer goes out at once, otherwise the request stays pending until the RTP
// side finishes. The second argument is ignored because buildRtp decides about the allocation.
void rtp_helper::buildRtcp(unsigned int timeout_ms, bool) {
  hold h(lock_);
  if (!rtp_detected_) refresh_relay_address();
  kcl_log_info(kCategory, kRtcpFn, "timeout=%d", static_cast<int>(timeout_ms));
  kcl_log_info(kCategory, kRtcpFn, "type=RTCP");
  rtcp_detected_ = true;
  process_result();
}

// Fills the single list for RTP and RTCP carried together. No relay session is started here;
// relay_ is used as it stands.
void rtp_helper::build(unsigned int timeout_ms, bool remote_ice) {
  hold h(lock_);
  refresh_relay_address();
  if (!remote_ice) allocate_relay_ = true;
  kcl_log_info(kCategory, kHelperBuildFn, "timeout=%d", static_cast<int>(timeout_ms));
  kcl_log_info(kCategory, kHelperBuildFn, "type=RTCP");
  if (profile_.local_profile_.ice_version_ == p2p::PIV_NoIce) {
    build_non_ice_lists(*p2p::P2PCEConfig::getInstance(), profile_, true, force_relay_, relay_, lists_);
  } else {
    lists_.multiplexed = p2p::P2PCEConfig::getInstance()->getChannelList(
        profile_.host_.channel_mode_, allocate_relay_, profile_.local_profile_.relay_token_.c_str(),
        relay_.rtp_tcp_host.c_str(), relay_.rtp_tcp_port);
  }
  for (auto& c : lists_.multiplexed) c.proxy = proxy_;
  kcl_log_info(kCategory, kHelperBuildFn, "reporting channel info for serv=%p", static_cast<void*>(multiplexed_service_));
  // No service is ever set for a multiplexed component; nothing to answer.
  if (multiplexed_service_) sink_->build_ok(multiplexed_service_, lists_.multiplexed);
}

// A nonzero result means success. Success with a null or empty list gives no address to offer and
// is handled as a failure.
void rtp_helper::onLocalConnectInfo(int result, const p2p::P2PCEConnectInfoList* list) {
  // Network thread: the same lock as the build operations.
  hold h(lock_);
  kcl_log_info(kCategory, kHelperInfoFn, "result=%d", result);
  // Set for failure as well as success, because process_result leaves requests pending until it is
  // true.
  detected_ = true;
  auto& host = profile_.host_;
  if (result != 0 && list != nullptr && !list->empty()) {
    kcl_log_info(kCategory, kHelperInfoFn, "relay allocation success, relay=%s, port=%d, token=%s", host.relay_vip_.c_str(),
                 host.relay_port_, masked(profile_.local_profile_.relay_token_));
    kcl_log_info(kCategory, kHelperInfoFn, "saving port information %d", host.relay_port_);
    network_config::instance().save_relay_port(host.relay_port_);
    const auto& first = list->front();
    // Only the first entry is used. TCP pairs its host with the relay server's port, while UDP
    // takes the allocated port for RTP and the next one for RTCP: an entry with port 40000 gives
    // 40000 and 40001.
    relay_.rtp_tcp_host = relay_.rtcp_tcp_host = first.host;
    relay_.rtp_tcp_port = relay_.rtcp_tcp_port = host.relay_port_;
    relay_.rtp_udp_host = relay_.rtcp_udp_host = first.host;
    relay_.rtp_udp_port = first.port;
    relay_.rtcp_udp_port = static_cast<uint16_t>(first.port + 1);
    build_lists(true);
  } else {
    kcl_log_error(kCategory, kHelperInfoFn, "relay allocation failure, relay=%s, port=%d, token=%s, connList=",
                  host.relay_vip_.c_str(), host.relay_port_, masked(profile_.local_profile_.relay_token_));
    kcl_log_info(kCategory, kHelperInfoFn, "calling rotate_relay_ports");
    network_config::instance().rotate_relay_address(host.relay_vip_, host.relay_port_);
    // Without forced relay a failed allocation is not an error for the services: the mode becomes
    // direct, the lists are built without a relay, and build_ok follows. It must change before
    // build_lists, which passes the profile on. With forced relay no other channel is permitted,
    // so relay_failed_ turns both answers into build_fail.
    if (!force_relay_) {
      kcl_log_info(kCategory, kHelperInfoFn, "updating host profile to use non relay connection");
      host.channel_mode_ = p2p::kChannelModeDirect;
      build_lists(false);
    } else {
      relay_failed_ = true;
    }
  }
  process_result();
}

// Refills the RTP and RTCP lists, with lock_ held by the caller. The remote side's ICE version
// picks the kind of list; relay_ready says whether relay_ holds an allocated address.
void rtp_helper::build_lists(bool relay_ready) {
  kcl_log_info(kCategory, kListsFn, "%s", "");
  auto& config = *p2p::P2PCEConfig::getInstance();
  if (profile_.remote_profile_.ice_version_ == p2p::PIV_NoIce) {
    kcl_log_info(kCategory, kListsFn, "remote destination doesnt support ICE");
    build_non_ice_lists(config, profile_, relay_ready, force_relay_, relay_, lists_);
  } else {
    kcl_log_info(kCategory, kListsFn, "remote end supports ice gathering all canditates");
    build_ice_lists(config, profile_, relay_ready, relay_, lists_);
  }
  // Relay channels get the allocated UDP port of their component as local port, for example 40000
  // in the RTP list and 40001 in the RTCP list. Without an allocation those ports were never
  // filled in, so the lists are left alone.
  if (relay_ready && allocate_relay_) {
    for (auto& c : lists_.rtp) {
      if (c.type == p2p::PCT_RelayTcp) c.localPort = relay_.rtp_udp_port;
    }
    for (auto& c : lists_.rtcp) {
      if (c.type == p2p::PCT_RelayTcp) c.localPort = relay_.rtcp_udp_port;
    }
  }
}

// Answers each component that has asked, once detection has ended, so requests and result may come
// in any order. Callers already hold lock_, which therefore has to be recursive. The sink is
// called under the lock too and must not wait for another thread that needs this helper.
void rtp_helper::process_result() {
  hold h(lock_);
  kcl_log_info(kCategory, kResultFn, "rtcp_detected_=%d, detected_=%d", rtcp_detected_ ? 1 : 0, detected_ ? 1 : 0);
  if (rtp_detected_ && detected_) {
    // Cleared before the answer, so one request gets one answer however often this method runs.
    rtp_detected_ = false;
    if (!relay_failed_) {
      kcl_log_info(kCategory, kResultFn, "reporting channel info for rtp=%p, tcp=%s:%d, udp=%s:%d",
                   static_cast<void*>(rtp_service_), relay_.rtp_tcp_host.c_str(), relay_.rtp_tcp_port,
                   relay_.rtp_udp_host.c_str(), relay_.rtp_udp_port);
      // The list builders are not given the proxy, so it is put on each channel just before the
      // list goes out.
      for (auto& c : lists_.rtp) c.proxy = proxy_;
      if (rtp_service_) sink_->build_ok(rtp_service_, lists_.rtp);
    } else {
      kcl_log_info(kCategory, kResultFn, "reporting error for rtp=%p, error=%d", static_cast<void*>(rtp_service_), 1);
      // Code and text are fixed: a failed forced relay is reported as 1 and "timeout" whatever
      // ended the allocation.
      if (rtp_service_) sink_->build_fail(rtp_service_, 1, "timeout");
    }
  }
  if (rtcp_detected_ && detected_) {
    rtcp_detected_ = false;
    if (!relay_failed_) {
      kcl_log_info(kCategory, kResultFn, "reporting channel info for rtcp=%p, tcp=%s:%d, udp=%s:%d",
                   static_cast<void*>(rtcp_service_), relay_.rtcp_tcp_host.c_str(), relay_.rtcp_tcp_port,
                   relay_.rtcp_udp_host.c_str(), relay_.rtcp_udp_port);
      for (auto& c : lists_.rtcp) c.proxy = proxy_;
      if (rtcp_service_) sink_->build_ok(rtcp_service_, lists_.rtcp);
    } else {
      kcl_log_info(kCategory, kResultFn, "reporting error for rtcp=%p, error=%d", static_cast<void*>(rtcp_service_),
                   1);
      if (rtcp_service_) sink_->build_fail(rtcp_service_, 1, "timeout");
    }
  }
}

// The getters lock because the network thread changes these fields in onLocalConnectInfo.
bool rtp_helper::allocate_relay() const {
  hold h(lock_);
  return allocate_relay_;
}
int rtp_helper::channel_mode() const {
  hold h(lock_);
  return profile_.host_.channel_mode_;
}
p2p::P2PCENatType rtp_helper::local_nat_type() const {
  hold h(lock_);
  return profile_.local_profile_.nat_type_;
}
// Returns a copy, so the hosts and ports belong together even if a new result arrives right after
// the lock is released.
relay_addresses rtp_helper::relays() const {
  hold h(lock_);
  return relay_;
}
channel_lists rtp_helper::lists() const {
  hold h(lock_);
  return lists_;
}

}  // namespace rm_network
